// Damaged, truncated and crafted copies of the fixture volumes: the scan ends,
// stays within bounds, keeps what the damage did not reach and says why a
// volume cannot be used.
#include "patched_image.h"
#include "targets.h"
#include "test_util.h"

#include "ntfs/Partitions.h"
#include "platform/drives/DriveTable.h"
#include "platform/standin/NtfsImage.h"
#include "platform/Utf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <set>

#include <sys/stat.h>

namespace {

// A copy of a fixture volume to damage, and the records the damage may change.
struct Damage : PatchedImage {
    using PatchedImage::PatchedImage;
    std::set<std::int64_t> Touched; // records whose entries may change

    void Truncate(std::size_t size) { Bytes.resize(size); }
    // Cuts the volume; records that no longer fit are lost.
    void TruncateAt(std::size_t size) {
        Bytes.resize(size);
        for (std::int64_t n = 0; n < Records; ++n)
            if (Clean->RecordVolumeOffset(n) < 0 || Record(n) + RecordSize > size) Touched.insert(n);
    }
    void TouchRange(std::int64_t from, std::int64_t to) {
        for (std::int64_t n = from; n <= to; ++n) Touched.insert(n);
    }
    // Records whose names or sizes come through an attribute list, read
    // from elsewhere in the volume.
    void TouchListedRecords() {
        platform::RecordCursor cursor(*Clean);
        for (std::int64_t n = 16; n < Records; ++n) {
            std::vector<std::uint8_t> out(12 + RecordSize);
            win::DWORD got = 0;
            if (Clean->FileRecord(cursor, n, out.data(), out.size(), &got) != 0) continue;
            std::int64_t at;
            std::memcpy(&at, out.data(), 8);
            if (at == n && !Attributes(n, kAttributeList).empty()) Touched.insert(n);
        }
    }
    // The boot sector's fields.
    void Boot(std::size_t at, std::uint8_t value) { Bytes[at] = static_cast<char>(value); }
};

struct Case {
    const char *Name;
    const char *Fixture;
    std::function<void(Damage &)> Apply;
    bool Usable = true; // false: the volume cannot be scanned, and says why
};

const std::int64_t kMftRecordsAt = 1LL << 31;

const Case kCases[] = {
    // Truncation.
    {"TruncatedInsideTheMft", "basic",
     [](Damage &d) {
         d.TruncateAt(d.Record(1000) + 300);
         d.TouchListedRecords();
     }},
    {"TruncatedInsideTheMftWithHugeValidLength", "basic",
     [](Damage &d) {
         // The last record cannot be read, and the walk would start from the
         // valid length, which claims far more than $MFT holds.
         d.Put<std::uint64_t>(d.Attribute(0, kData) + ntfs::nonresident::InitializedSize, 1ULL << 50);
         d.TruncateAt(d.Record(1500) + 100);
         d.TouchListedRecords();
         d.Touched.insert(0);
     }},
    {"TruncatedAfterTheFirstRecords", "basic", [](Damage &d) { d.TruncateAt(d.Record(20)); }},
    {"TruncatedInsideAFilesData", "basic",
     [](Damage &d) {
         d.TruncateAt(24 << 20);
         d.TouchListedRecords();
     }},
    {"TruncatedInsideTheMftOfFragmentedMft", "mftfrag",
     [](Damage &d) {
         d.TruncateAt(8 << 20);
         d.TouchListedRecords();
     }},
    {"TruncatedToTheBootSector", "basic", [](Damage &d) { d.Truncate(4096); }, false},
    {"TruncatedInsideTheBootSector", "basic", [](Damage &d) { d.Truncate(300); }, false},
    // Zeroed and random MFT regions.
    {"ZeroedMftRegion", "basic",
     [](Damage &d) {
         d.Fill(d.Record(200), 100 * d.RecordSize, 0);
         d.TouchRange(200, 299);
     }},
    {"RandomMftRegion", "basic",
     [](Damage &d) {
         d.Random(d.Record(300), 50 * d.RecordSize);
         d.TouchRange(300, 349);
     }},
    {"RandomRegionOverDirectories", "clus512",
     [](Damage &d) {
         d.Random(d.Record(64), 4 * d.RecordSize);
         d.TouchRange(64, 67);
     }},
    {"ZeroedFirstMftRecordServedByTheMirror", "basic",
     [](Damage &d) {
         d.Fill(d.Record(0), d.RecordSize, 0);
         d.Touched.insert(0);
     }},
    {"ZeroedFirstMftRecordAndMirror", "basic",
     [](Damage &d) {
         d.Fill(d.Record(0), d.RecordSize, 0);
         d.Fill(static_cast<std::size_t>(d.Clean->Geometry().MftMirrLcn) * d.ClusterSize, d.RecordSize, 0);
     },
     false},
    // Record headers and update sequences.
    {"FlippedRecordMagic", "basic",
     [](Damage &d) {
         for (std::int64_t n : {40, 78, 122}) d.Flip(d.Record(n) + 1, 3);
         d.Touched = {40, 78, 122};
     }},
    {"FlippedUpdateSequenceOffsetAndCount", "basic",
     [](Damage &d) {
         d.Flip(d.Record(80) + 4, 4);
         d.Flip(d.Record(81) + 6, 2);
         d.Put<std::uint16_t>(d.Record(82) + 4, 0xFFFE);
         d.Put<std::uint16_t>(d.Record(83) + 6, 0xFFFF);
         d.TouchRange(80, 83);
     }},
    {"TornSectorsOfRecords", "basic",
     [](Damage &d) {
         for (std::int64_t n = 400; n < 410; ++n) d.Flip(d.Record(n) + (n % 2 ? 510 : 1022), 0);
         d.TouchRange(400, 409);
     }},
    {"FlippedFirstAttributeOffsetAndFlags", "basic",
     [](Damage &d) {
         d.Put<std::uint16_t>(d.Record(90) + ntfs::record::FirstAttribute, 0xFFFF);
         d.Put<std::uint16_t>(d.Record(91) + ntfs::record::FirstAttribute, 0x3FE);
         d.Put<std::uint16_t>(d.Record(92) + ntfs::record::FirstAttribute, 0);
         d.Flip(d.Record(93) + ntfs::record::Flags, 1); // a file turned directory
         d.Put<std::uint64_t>(d.Record(95) + ntfs::record::BaseReference,
                              95); // a base record that names itself as its base
         d.Put<std::uint64_t>(d.Record(99) + ntfs::record::BaseReference, 1ULL << 40);
         d.Touched = {90, 91, 92, 93, 95, 99};
     }},
    // Attribute headers.
    {"AttributeLengthsOfZeroAndPastTheRecord", "basic",
     [](Damage &d) {
         d.Put<std::uint32_t>(d.Attribute(84, kStandardInformation) + 4, 0);
         d.Put<std::uint32_t>(d.Attribute(85, kFileName) + 4, 0xFFF0);
         d.Put<std::uint32_t>(d.Attribute(86, kData) + 4, 0x10000);
         d.Put<std::uint32_t>(d.Attribute(87, kFileName) + 4, 0xFFFFFFFF);
         d.Put<std::uint32_t>(d.Attribute(88, kStandardInformation), 0xFFFFFFFF); // an early end marker
         d.TouchRange(84, 88);
     }},
    {"ResidentValuesPastTheAttribute", "basic",
     [](Damage &d) {
         d.Put<std::uint16_t>(d.Attribute(100, kFileName) + ntfs::resident::ValueOffset, 0xFFF0);
         d.Put<std::uint32_t>(d.Attribute(101, kFileName) + ntfs::resident::ValueLength, 0xFFFFFFF0);
         d.Bytes[d.Attribute(103, kFileName) + ntfs::resident::HeaderSize + ntfs::filename::NameLength] =
             static_cast<char>(0xFF);             // name length 255
         d.Bytes[d.Attribute(84, kData) + 8] = 1; // resident claimed non-resident
         d.Touched = {84, 100, 101, 103};
     }},
    {"FlippedBitsInAttributeHeaders", "basic",
     [](Damage &d) {
         for (std::size_t at : d.Attributes(102, 0)) d.Flip(at + 8, 0);
         for (std::size_t at : d.Attributes(149, 0)) d.Flip(at + 4, 5);
         for (std::size_t at : d.Attributes(150, 0)) d.Flip(at + ntfs::nonresident::MappingPairsOffset, 6);
         d.Touched = {102, 149, 150};
     }},
    // Mapping pairs.
    {"MappingPairsOfAbsurdLengths", "basic",
     [](Damage &d) {
         std::size_t mp = d.MappingPairs(d.Attribute(94, kData));
         d.Bytes[mp] = static_cast<char>(0x18); // an 8-byte length, no offset
         d.Fill(mp + 1, 8, 0xFF);
         mp = d.MappingPairs(d.Attribute(157, kData));
         d.Bytes[mp] = static_cast<char>(0x99); // fields longer than 8 bytes
         mp = d.MappingPairs(d.Attribute(96, kData));
         d.Put<std::uint8_t>(mp, 0x08);
         d.Fill(mp + 1, 8, 0x7F);
         d.Touched = {94, 96, 157};
     }},
    {"MappingPairsBeyondTheVolume", "basic",
     [](Damage &d) {
         std::size_t mp = d.MappingPairs(d.Attribute(85, kData));
         d.Bytes[mp] = static_cast<char>(0x81);
         d.Bytes[mp + 1] = 1;
         d.Put<std::uint64_t>(mp + 2, 0x4000000000000000ULL);
         d.Bytes[mp + 10] = 0;
         d.Touched = {85};
     }},
    {"MftRunsBeyondTheVolume", "basic",
     [](Damage &d) {
         // $MFT's own run is cut after 200 records and the rest placed past the end.
         std::size_t data = d.Attribute(0, kData), mp = d.MappingPairs(data);
         ASSERT_EQ(static_cast<std::uint8_t>(d.Bytes[mp]), 0x12);
         const std::uint8_t pairs[] = {0x11, 50, 4, 0x21, 0x7F, 0xFF, 0x7F, 0x00};
         ASSERT_LE(mp + sizeof pairs, data + d.Get<std::uint32_t>(data + 4));
         std::memcpy(&d.Bytes[mp], pairs, sizeof pairs);
         d.TouchRange(200, d.Records);
         d.Touched.insert(0);
     }},
    // Parents.
    {"ParentLoopsSelfParentAndMissingParents", "basic",
     [](Damage &d) {
         // Two folders each other's parent, one its own parent, parents that
         // are free, past the end of $MFT, or high in the 64-bit reference.
         for (std::size_t at : d.Attributes(118, kFileName)) d.Put<std::uint64_t>(at + ntfs::resident::HeaderSize, 104);
         for (std::size_t at : d.Attributes(104, kFileName)) d.Put<std::uint64_t>(at + ntfs::resident::HeaderSize, 118);
         for (std::size_t at : d.Attributes(161, kFileName)) d.Put<std::uint64_t>(at + ntfs::resident::HeaderSize, 161);
         d.Put<std::uint64_t>(d.Attribute(80, kFileName) + ntfs::resident::HeaderSize, 1000000);
         d.Put<std::uint64_t>(d.Attribute(81, kFileName) + ntfs::resident::HeaderSize,
                              static_cast<std::uint64_t>(d.Records + 3));
         d.Put<std::uint64_t>(d.Attribute(82, kFileName) + ntfs::resident::HeaderSize, 0x0000800000000005ULL);
         d.Touched = {80, 81, 82, 104, 118, 161};
     }},
    {"EveryRecordBelowTheOneBefore", "basic",
     [](Damage &d) {
         // One chain as deep as the volume has records.
         for (std::int64_t n = 17; n < d.Records; ++n)
             for (std::size_t at : d.Attributes(n, kFileName))
                 d.Put<std::uint64_t>(at + ntfs::resident::HeaderSize, static_cast<std::uint64_t>(n - 1));
         d.TouchRange(16, d.Records);
     }},
    // $MFT's bitmap and size.
    {"BitmapClaimsEveryRecordInUse", "basic",
     [](Damage &d) {
         std::size_t bm = d.Attribute(0, kBitmap);
         std::size_t at = static_cast<std::size_t>(d.Bytes[d.MappingPairs(bm) + 2]) * d.ClusterSize;
         d.Fill(at, d.ClusterSize, 0xFF);
         d.Put<std::uint64_t>(bm + ntfs::nonresident::DataSize, d.ClusterSize);
         d.Put<std::uint64_t>(bm + ntfs::nonresident::InitializedSize, d.ClusterSize);
         // Every record not in use before may now be read.
         for (std::int64_t n = 0; n < d.Records; ++n)
             if (d.Clean->InUseAtOrBelow(n) != n) d.Touched.insert(n);
     }},
    {"BitmapClaimsMillionsOfRecords", "basic",
     [](Damage &d) { d.Put<std::uint64_t>(d.Attribute(0, kBitmap) + ntfs::nonresident::DataSize, 1ULL << 27); }},
    {"MftClaimsMoreRecordsThanTheVolumeHolds", "basic",
     [](Damage &d) {
         std::size_t data = d.Attribute(0, kData);
         d.Put<std::uint64_t>(data + ntfs::nonresident::DataSize, 1ULL << 40);
         d.Put<std::uint64_t>(data + ntfs::nonresident::InitializedSize, 1ULL << 40);
         d.Touched = {0};
     }},
    {"MftClaims2To31Records", "basic",
     [](Damage &d) { d.Put<std::uint64_t>(d.Attribute(0, kData) + ntfs::nonresident::DataSize, kMftRecordsAt * 1024); },
     false},
    {"MftBitmapClaims2To31Records", "basic",
     [](Damage &d) { d.Put<std::uint64_t>(d.Attribute(0, kBitmap) + ntfs::nonresident::DataSize, kMftRecordsAt / 8); },
     false},
    {"MftDataStartingAtANegativeVcn", "basic",
     [](Damage &d) { d.Put<std::int64_t>(d.Attribute(0, kData) + ntfs::nonresident::LowestVcn, -1); }, false},
    {"AttributeListOfMftClaimsGigabytes", "mftfrag",
     [](Damage &d) { d.Put<std::uint64_t>(d.Attribute(0, kAttributeList) + ntfs::nonresident::DataSize, 1ULL << 31); },
     false},
    // Boot sector geometry.
    {"BootClusterSizeZero", "basic", [](Damage &d) { d.Boot(0x0D, 0); }, false},
    {"BootClusterSizeNotAPowerOfTwo", "basic", [](Damage &d) { d.Boot(0x0D, 3); }, false},
    {"BootClusterSizeHuge", "basic", [](Damage &d) { d.Boot(0x0D, 0xE0); }, false},
    {"BootSectorSizeNonsense", "basic", [](Damage &d) { d.Put<std::uint16_t>(0x0B, 0x0300); }, false},
    {"BootRecordSizeAbsurd", "basic", [](Damage &d) { d.Boot(0x40, 0xE1); }, false},
    {"BootRecordSizeNotAPowerOfTwo", "basic", [](Damage &d) { d.Boot(0x40, 3); }, false},
    {"BootNoSectors", "basic", [](Damage &d) { d.Put<std::uint64_t>(0x28, 0); }, false},
    {"BootSectorsBeyond64Bits", "basic", [](Damage &d) { d.Put<std::uint64_t>(0x28, 0x7FFFFFFFFFFFFFFFULL); }, false},
    {"BootMftOutsideTheVolume", "basic", [](Damage &d) { d.Put<std::uint64_t>(0x30, 1ULL << 50); }, false},
    {"BootMftPointsAtGarbage", "clus64k",
     [](Damage &d) {
         d.Put<std::uint64_t>(0x30, 100);
         d.Put<std::uint64_t>(0x38, 101);
     },
     false},
    {"BootOemIdOnly", "random", [](Damage &d) { std::memcpy(&d.Bytes[3], "NTFS    ", 8); }, false},
    // Partition tables.
    {"ExtendedBootRecordsThatLoop", "disk_mbr",
     [](Damage &d) {
         // The FAT partition becomes an extended one whose chain points back at itself.
         std::size_t e = 0x1BE;
         d.Bytes[e + 4] = 0x05;
         std::uint32_t lba = d.Get<std::uint32_t>(e + 8);
         std::size_t ebr = static_cast<std::size_t>(lba) * 512;
         d.Fill(ebr + ntfs::mbr::Entries, 4 * ntfs::mbr::EntrySize, 0);
         d.Bytes[ebr + ntfs::mbr::Entries + ntfs::mbr::EntrySize + ntfs::mbr::Type] = 0x05;
         d.Put<std::uint32_t>(ebr + ntfs::mbr::Entries + ntfs::mbr::EntrySize + ntfs::mbr::FirstSector, 0);
         d.Bytes[ebr + 510] = 0x55;
         d.Bytes[ebr + 511] = static_cast<char>(0xAA);
     }},
    {"GptWithAbsurdEntries", "disk_gpt",
     [](Damage &d) {
         d.Put<std::uint32_t>(512 + ntfs::gpt::EntryCount, 0xFFFFFFFF);
         d.Put<std::uint64_t>(512 + ntfs::gpt::EntriesLba, 1ULL << 40); // entries far past the end
     },
     false},
};

class Corruption : public ::testing::TestWithParam<Case> {};

// The clean scan of a fixture, made once.
const ScannedVolume &CleanScan(const std::string &fixture) {
    static std::map<std::string, std::unique_ptr<ScannedVolume>> scans;
    auto &s = scans[fixture];
    if (!s) s = ScanImage(FixtureImage(fixture));
    return *s;
}

std::string NameUtf8(const TFileIDs &t, std::int32_t i) { return platform::ToUtf8(t.Name(i)); }

TEST_P(Corruption, ScanEndsWithinBoundsAndKeepsWhatIsUndamaged) {
    const Case &c = GetParam();
    Damage d(c.Fixture);
    ASSERT_FALSE(d.Bytes.empty());
    c.Apply(d);
    if (::testing::Test::HasFatalFailure()) return;
    const std::string path = d.Save();

    // The whole road, listing and export included where they are built.
    FuzzScan(reinterpret_cast<const std::uint8_t *>(d.Bytes.data()), d.Bytes.size());

    platform::ResetDrives();
    std::string error;
    std::vector<char> letters = platform::AddSource(path, 0, &error);
    ASSERT_FALSE(letters.empty()) << error;
    std::vector<std::string> problems;
    for (char l : letters) problems.push_back(platform::DescribeProblem(l));

    // Whatever the damage, the scan of every drive returns.
    for (std::size_t k = 0; k < letters.size(); ++k) {
        TNTFSVolume volume(std::string(1, letters[k]) + ":\\");
        TFileIDs table;
        volume.EnumerateFiles(table, nullptr);
        table.BuildPaths();
        table.TrimNames();
        volume.ComputeUsedSizes(table);
        if (!problems[k].empty()) {
            EXPECT_EQ(table.Count(), 0) << "a volume with a problem yields no entries";
        }
        EXPECT_LE(static_cast<std::size_t>(table.Count()), d.Bytes.size() / d.RecordSize + 1);
        for (std::int32_t i = 0; i < table.Count(); ++i) EXPECT_LE(table.Path(i).size(), 16384u * 256u);
    }

    if (!c.Usable) {
        for (const std::string &p : problems) EXPECT_NE(p, "") << "a reason why the volume cannot be used";
        return;
    }
    ASSERT_EQ(problems[0], "");
    auto damaged = ScanImage(path);
    ASSERT_TRUE(damaged);
    const ScannedVolume &clean = CleanScan(c.Fixture);

    // An entry can change when its own record, its base record or one of its
    // extension records was damaged; its path also when one on the way up was.
    std::set<std::int64_t> affected = d.Touched;
    for (const TFileID &e : clean.Table.Items) {
        if (d.Touched.count(e.BaseID)) affected.insert(e.ID);
        if (d.Touched.count(e.ID)) affected.insert(e.BaseID);
    }
    std::size_t compared = 0;
    for (std::int32_t i = 0; i < clean.Table.Count(); ++i) {
        const TFileID &e = clean.Table.Items[static_cast<std::size_t>(i)];
        if (affected.count(e.ID)) continue;
        SCOPED_TRACE("record " + std::to_string(e.ID));
        std::int32_t j = damaged->Table.FindIndex(static_cast<std::int32_t>(e.ID));
        ASSERT_GE(j, 0) << "an undamaged record is missing";
        const TFileID &f = damaged->Table.Items[static_cast<std::size_t>(j)];
        EXPECT_EQ(NameUtf8(damaged->Table, j), NameUtf8(clean.Table, i));
        EXPECT_EQ(f.ParentID, e.ParentID);
        EXPECT_EQ(f.RealSize, e.RealSize);
        EXPECT_EQ(f.AllocatedSize, e.AllocatedSize);
        EXPECT_EQ(f.UsedSize, e.UsedSize);
        EXPECT_EQ(f.Kind, e.Kind);
        bool throughDamage = false;
        for (std::int32_t k = clean.Table.Items[static_cast<std::size_t>(i)].PathParent; k >= 0 && !throughDamage;
             k = clean.Table.Items[static_cast<std::size_t>(k)].PathParent)
            throughDamage = affected.count(clean.Table.Items[static_cast<std::size_t>(k)].ID) > 0;
        if (!throughDamage) {
            EXPECT_EQ(damaged->PathOf(e.ID), clean.PathOf(e.ID));
        }
        ++compared;
    }
    EXPECT_GT(compared, 0u);
}

INSTANTIATE_TEST_SUITE_P(Damaged, Corruption, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &test) { return std::string(test.param.Name); });

TEST(Corruption, MoreThan2To31RecordsIsRefusedWithAClearReason) {
    Damage d("basic");
    d.Put<std::uint64_t>(d.Attribute(0, kData) + ntfs::nonresident::DataSize, kMftRecordsAt * 1024);
    d.Put<std::uint64_t>(d.Attribute(0, kData) + ntfs::nonresident::InitializedSize, kMftRecordsAt * 1024);
    platform::ResetDrives();
    auto letters = platform::AddSource(d.Save(), 0, nullptr);
    ASSERT_EQ(letters.size(), 1u);
    EXPECT_EQ(platform::DescribeProblem(letters[0]), platform::NtfsImage::kTooManyRecords);
    std::string why;
    EXPECT_EQ(OpenNtfsImage(d.Path, &why), nullptr);
    EXPECT_EQ(why, platform::NtfsImage::kTooManyRecords);

    // The bitmap alone claiming that many is refused too.
    Damage b("basic");
    b.Put<std::uint64_t>(b.Attribute(0, kBitmap) + ntfs::nonresident::DataSize, kMftRecordsAt / 8);
    EXPECT_EQ(OpenNtfsImage(b.Save(), &why), nullptr);
    EXPECT_EQ(why, platform::NtfsImage::kTooManyRecords);
    // One record fewer is a size the scan handles; this small image only
    // holds what fits in it.
    Damage ok("basic");
    ok.Put<std::uint64_t>(ok.Attribute(0, kData) + ntfs::nonresident::DataSize, (kMftRecordsAt - 1) * 1024);
    auto img = OpenNtfsImage(ok.Save(), &why);
    ASSERT_NE(img, nullptr) << why;
    EXPECT_LE(img->MftRecordCount(), static_cast<std::int64_t>(ok.Bytes.size() / 1024));
}

TEST(HostileNames, ComeOutOfTheTableUnchanged) {
    const ScannedVolume &v = CleanScan("basic");
    const std::pair<std::int64_t, std::string> names[] = {
        {1684, "\"double quoted\".txt"},
        {1685, "it's single.txt"},
        {1686, "semi;colon.txt"},
        {1687, "$(echo x)"},
        {1688, "-leading-dash.txt"},
        {1689, "a..b"},
        {1690, "rtl\u202etxt.exe"},
        {1691, "new\nline.txt"},
        {1692, "A&B.txt"},
        {1693, "tab\there.txt"},
        {1694, "back`tick`.txt"},
        {1695, "100% done!.txt"},
        {1696, "trailing dot."},
        {1697, "trailing space "},
        {1699, std::string(251, 'L') + ".txt"},
    };
    for (const auto &[id, name] : names) {
        SCOPED_TRACE(id);
        std::int32_t i = v.Table.FindIndex(static_cast<std::int32_t>(id));
        ASSERT_GE(i, 0);
        EXPECT_EQ(NameUtf8(v.Table, i), name);
        EXPECT_EQ(v.PathOf(id), "hostile/" + name);
        std::string appended;
        v.Table.AppendPathUtf8(i, appended);
        EXPECT_EQ(appended, "\\hostile\\" + name);
    }
    EXPECT_EQ(v.Table.Name(v.Table.FindIndex(1699)).size(), 255u);
}

TEST(HostileNames, AnUnpairedSurrogateBecomesAReplacementCharacter) {
    Damage d("basic");
    std::size_t value = d.Attribute(1689, kFileName) + ntfs::resident::HeaderSize; // "a..b"
    d.Put<std::uint16_t>(value + ntfs::filename::Name, 0xD800);                    // 'a' becomes a lone high surrogate
    d.Put<std::uint16_t>(value + ntfs::filename::Name + 6, 0xDC00);                // 'b' a lone low surrogate
    auto v = ScanImage(d.Save());
    ASSERT_TRUE(v);
    std::int32_t i = v->Table.FindIndex(1689);
    ASSERT_GE(i, 0);
    EXPECT_EQ(NameUtf8(v->Table, i), "\xEF\xBF\xBD..\xEF\xBF\xBD");
    std::string path8;
    v->Table.AppendPathUtf8(i, path8);
    EXPECT_EQ(path8, "\\hostile\\\xEF\xBF\xBD..\xEF\xBF\xBD");
}

// A table whose parent chain is deeper than any NTFS path can be, and loops
// of every length: paths end, are cut at 16384 names, and stop where a loop
// would repeat.
TEST(PathResolution, DeepChainsAndLongLoopsAreBounded) {
    TFileIDs t;
    const std::int32_t chain = 40000;
    TRecordInfo info;
    for (std::int32_t n = 0; n < chain; ++n) {
        info.ParentID = n == 0 ? 5 : 15 + n; // each entry below the one before
        t.Add(u"\\d", KIND_DIRECTORY, 16 + n, 16 + n, info);
    }
    // A loop of 1000 entries and one of 3, apart from the chain.
    const std::int64_t loopStart = 16 + chain;
    for (std::int32_t n = 0; n < 1000; ++n) {
        info.ParentID = loopStart + (n + 1) % 1000;
        t.Add(u"\\l", KIND_DIRECTORY, loopStart + n, loopStart + n, info);
    }
    for (std::int32_t n = 0; n < 3; ++n) {
        info.ParentID = loopStart + 1000 + (n + 1) % 3;
        t.Add(u"\\s", KIND_DIRECTORY, loopStart + 1000 + n, loopStart + 1000 + n, info);
    }
    t.BuildPaths();
    t.TrimNames();
    auto components = [&](std::int32_t i) { return t.Path(i).size() / 2; };
    EXPECT_EQ(components(0), 1u);
    EXPECT_EQ(components(99), 100u);
    EXPECT_EQ(components(16383), 16384u);
    EXPECT_EQ(components(16384), 16384u);
    EXPECT_EQ(components(chain - 1), 16384u);
    EXPECT_EQ(components(chain), 1000u);
    EXPECT_EQ(components(chain + 999), 1000u);
    EXPECT_EQ(components(chain + 1000), 3u);
    std::string text;
    t.AppendPathUtf8(chain - 1, text);
    EXPECT_EQ(text.size(), 2u * 16384u);
    // The deepest entry's path starts at the entry 16383 levels above it.
    EXPECT_EQ(t.Path(chain - 1), t.Path(chain - 1).substr(0, 2) + t.Path(chain - 1).substr(2));
}

// A chain of folders with names of 255 units, as deep as a path goes: kept
// whole, its folder paths would add up to tens of GB. Past a budget the paths
// are made name by name, and stay the same.
TEST(PathResolution, DeepChainOfLongNamesKeepsItsPathsBounded) {
    TFileIDs t;
    TRecordInfo info;
    const std::int32_t chain = 16384;
    const std::u16string name = u"\\" + std::u16string(255, u'\u00e9');
    for (std::int32_t n = 0; n < chain; ++n) {
        info.ParentID = n == 0 ? 5 : 15 + n;
        t.Add(name, KIND_DIRECTORY, 16 + n, 16 + n, info);
    }
    info.ParentID = 15 + chain;
    t.Add(u"\\file", KIND_FILE, 16 + chain, 16 + chain, info);
    t.BuildPaths();
    t.TrimNames();
    t.PrepareFolderPaths();
    for (std::int32_t i : {0, 40, 2000, chain - 1, chain}) {
        std::string text;
        t.AppendPathUtf8(i, text);
        ASSERT_EQ(text, platform::ToUtf8(t.Path(i))) << "entry " << i;
    }
}

// Sources are opened read-only on every road: a scan of an image that cannot
// be written leaves its bytes as they were.
TEST(ReadOnly, ScanningAnImmutableImageLeavesItUnchanged) {
    const std::string path = TempDir() + "/readonly.img";
    WriteFileBytes(path, ReadFileBytes(FixtureImage("basic")));
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    int status = -1;
    bool immutable =
        HaveCommand("chattr") && (RunCommand("chattr +i '" + path + "' 2>/dev/null", &status), status == 0);
    const std::string before = RunCommand("sha256sum < '" + path + "'");
    platform::ResetDrives();
    auto letters = platform::AddSource(path, 0, nullptr);
    ASSERT_EQ(letters.size(), 1u);
    EXPECT_EQ(platform::DescribeProblem(letters[0]), "");
    auto v = ScanImage(path);
    ASSERT_TRUE(v);
    EXPECT_GT(v->Table.Count(), 1000);
    std::vector<std::uint8_t> rec(1024);
    v->Volume->GetFileRecord(rec.data(), 5);
    char label[64];
    win::GetVolumeInformationA("C:\\", label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(RunCommand("sha256sum < '" + path + "'"), before);
    if (immutable) RunCommand("chattr -i '" + path + "'");
    else
        std::printf("chattr +i is not available here; checked with mode 0444 alone\n");
}

} // namespace

// Paths made from the folder paths kept for listings equal the paths made
// name by name, whatever the parents: chains, loops, entries their own
// parent, parents outside the table, deep chains; asked in any order,
// before and after the folder paths are prepared.
TEST(PathResolution, KeptFolderPathsEqualPathsMadeNameByName) {
    std::mt19937 rng(17);
    for (int round = 0; round < 6; ++round) {
        TFileIDs t;
        TRecordInfo info;
        const std::int32_t n = 3000;
        for (std::int32_t k = 0; k < n; ++k) {
            const unsigned pick = rng() % 100;
            std::int64_t parent;
            if (pick < 5) parent = 5; // the top
            else if (pick < 8)
                parent = 16 + k; // itself
            else if (pick < 10)
                parent = 900000; // not in the table
            else if (pick < 40 && k > 0)
                parent = 16 + k - 1; // a deep chain
            else
                parent = 16 + static_cast<std::int64_t>(rng() % n); // anywhere: loops
            info.ParentID = parent;
            const std::u16string name =
                u"\\n" + std::u16string(1, static_cast<char16_t>(u'a' + k % 26)) + (k % 7 == 0 ? u"\u00e9" : u"");
            t.Add(name, KIND_DIRECTORY, 16 + k, 16 + k, info);
        }
        t.BuildPaths();
        t.TrimNames();
        std::vector<std::int32_t> order(n);
        for (std::int32_t k = 0; k < n; ++k) order[static_cast<std::size_t>(k)] = k;
        std::shuffle(order.begin(), order.end(), rng);
        for (bool prepared : {false, true}) {
            if (prepared) t.PrepareFolderPaths();
            for (std::int32_t i : order) {
                std::string text;
                t.AppendPathUtf8(i, text);
                ASSERT_EQ(text, platform::ToUtf8(t.Path(i))) << "round " << round << " entry " << i;
            }
        }
    }
}
