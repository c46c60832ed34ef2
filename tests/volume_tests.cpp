// The platform layer and the file table, on real NTFS volumes made with
// mkntfs and ntfs-3g, checked against The Sleuth Kit where it can say.
#include "patched_image.h"
#include "test_util.h"

#include "platform/drives/DriveTable.h"
#ifndef _WIN32
#include "platform/drives/Mounts.h"
#endif
#include "platform/standin/NtfsImage.h"
#include "platform/Utf.h"
#include "volume/NTFSQuery.h"
#include "volume/VolumeUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

std::int64_t SumOver(const ScannedVolume &v, std::int64_t base, std::int64_t TFileID::*field) {
    std::int64_t sum = 0;
    for (const TFileID &e : v.Table.Items)
        if (e.BaseID == base) sum += e.*field;
    return sum;
}

std::string NameOf(const ScannedVolume &v, std::int64_t id) {
    std::int32_t i = v.Table.FindIndex(static_cast<std::int32_t>(id));
    return i < 0 ? std::string() : platform::ToUtf8(v.Table.Name(i));
}

// ------------------------------------------------------------ agreement with The Sleuth Kit

struct VolumeCase {
    const char *Image;
    int Partition;
    long long SectorOffset;
};

// Every record fls lists has the table's path, kind and size. A volume
// whose folders keep no index lists its names as fls finds them through the
// parent references, without their own type ("-/r"): knownOnly says whether
// to pass over those, as they otherwise mark extension records.
void ExpectSleuthAgreement(const std::string &image, int partition, long long sectorOffset, bool knownOnly,
                           std::unique_ptr<ScannedVolume> &v) {
    v = ScanImage(image, partition);
    ASSERT_TRUE(v);
    auto tsk = SleuthListing(image, sectorOffset);
    ASSERT_GT(tsk.size(), 10u);
    int checked = 0;
    for (const auto &[number, rec] : tsk) {
        SCOPED_TRACE("record " + std::to_string(number));
        // "-/r": The Sleuth Kit does not know the entry's own type (an extension record).
        if (!rec.OwnName && knownOnly) continue;
        const TFileID *e = v->Find(number);
        if (!e) {
            // Names left in a folder's index by a deleted file point at a free record.
            EXPECT_TRUE(SleuthSaysUnallocated(image, sectorOffset, number)) << "missing from the file table";
            continue;
        }
        EXPECT_EQ(e->BaseID, e->ID);
        bool dir = e->Kind == KIND_DIRECTORY || e->ID == 5 || e->ID == 11;
        EXPECT_EQ(dir, rec.Directory);
        // The Sleuth Kit lists every name of a record; the table keeps the last
        // one that is not a short name. A name with a line break splits fls's line.
        if (!rec.Paths.empty() && NameOf(*v, number).find_first_of("\t\n") == std::string::npos) {
            EXPECT_TRUE(rec.Paths.count(v->PathOf(number))) << v->PathOf(number);
            // A file's link count is its number of names (its hard links).
            if (!dir) {
                EXPECT_EQ(v->Extras(number)->LinkCount, rec.Paths.size());
            }
        }
        // A file's size is carried by the record holding the start of its data:
        // the base record, or the extension record when the data moved there.
        if (!dir && rec.Size >= 0) {
            EXPECT_EQ(SumOver(*v, number, &TFileID::RealSize), rec.Size);
        }
        ++checked;
    }
    EXPECT_GT(checked, 10);
    // IDs ascend and are unique; every entry's base is in the table.
    for (std::size_t i = 1; i < v->Table.Items.size(); ++i) EXPECT_LT(v->Table.Items[i - 1].ID, v->Table.Items[i].ID);
    for (const TFileID &e : v->Table.Items) EXPECT_NE(v->Find(e.BaseID), nullptr) << e.ID;
}

class SleuthAgreement : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(SleuthAgreement, EveryRecordTheSleuthKitListsHasTheSamePathKindAndSize) {
    if (!HaveCommand("fls")) GTEST_SKIP() << "The Sleuth Kit is not installed";
    const VolumeCase c = GetParam();
    std::string image = std::string(c.Image) == "sample" ? SampleImage() : FixtureImage(c.Image);
    ASSERT_FALSE(image.empty());
    std::unique_ptr<ScannedVolume> v;
    ExpectSleuthAgreement(image, c.Partition, c.SectorOffset, true, v);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SleuthAgreement,
                         ::testing::Values(VolumeCase{"basic", 0, 0}, VolumeCase{"rec4k", 0, 0},
                                           VolumeCase{"clus512", 0, 0}, VolumeCase{"clus64k", 0, 0},
                                           VolumeCase{"mftfrag", 0, 0}, VolumeCase{"sample", 0, 0},
                                           VolumeCase{"disk_mbr", 0, 2048}, VolumeCase{"disk_gpt", 1, 2048},
                                           VolumeCase{"disk_gpt", 2, 20480}),
                         [](const auto &test) {
                             return std::string(test.param.Image) + "_" + std::to_string(test.param.Partition);
                         });

#ifdef VOLARIX_GEN_VOLUME // the generator is built on Linux only
namespace {

// A volume of the benchmark's generator with this many files at image,
// scanned and checked against The Sleuth Kit; null when it was not made.
std::unique_ptr<ScannedVolume> GeneratedVolume(int files, const std::string &image) {
    int status = -1;
    RunCommand(std::string("'") + VOLARIX_GEN_VOLUME + "' " + std::to_string(files) + " '" + image + "' --size 1 2>&1",
               &status);
    EXPECT_EQ(status, 0);
    std::unique_ptr<ScannedVolume> v;
    if (status == 0) ExpectSleuthAgreement(image, 0, 0, false, v);
    return v;
}

} // namespace

// A volume of the benchmark's generator, its records written straight into
// a new $MFT: every name, kind and size as The Sleuth Kit reads them, every
// record in use in the table, hard links in extension records.
TEST(GeneratedVolume, TheSleuthKitReadsWhatTheTableHolds) {
    if (!HaveCommand("fls") || !HaveCommand("mkntfs")) GTEST_SKIP() << "The Sleuth Kit or mkntfs is not installed";
    const std::string image = TempDir() + "/generated.img";
    std::unique_ptr<ScannedVolume> v = GeneratedVolume(3000, image);
    ASSERT_TRUE(v);
    const std::string stats = ReadFileBytes(image + ".json");
    const std::size_t at = stats.find("\"records_in_use\": ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(v->Table.Items.size(), std::stoull(stats.substr(at + 18)));
    int extension = 0, links = 0;
    for (const TFileID &e : v->Table.Items) extension += e.BaseID != e.ID;
    for (const auto &[number, rec] : SleuthListing(image))
        for (const std::string &p : rec.Paths) links += p.find("/amd64_") != std::string::npos;
    EXPECT_GT(extension, 30);
    EXPECT_GT(links, 100);
}
#endif

// Each entry carries its record's sequence number, as The Sleuth Kit reads it.
TEST(FileTable, SequenceNumbersAreTheRecordsOwn) {
    if (!HaveCommand("istat")) GTEST_SKIP() << "The Sleuth Kit is not installed";
    const std::string image = FixtureImage("basic");
    auto v = ScanImage(image);
    ASSERT_TRUE(v);
    const std::size_t step = std::max<std::size_t>(1, v->Table.Items.size() / 60);
    int above = 0;
    for (std::size_t k = 0; k < v->Table.Items.size(); k += step) {
        const std::int64_t n = v->Table.Items[k].ID;
        const std::string out = RunCommand("istat '" + image + "' " + std::to_string(n));
        const std::size_t at = out.find("Sequence: ");
        ASSERT_NE(at, std::string::npos) << n;
        const int seq = std::stoi(out.substr(at + 10));
        EXPECT_EQ(v->Table.Details[k].Sequence, seq) << "record " << n;
        above += seq > 1;
    }
    EXPECT_GT(above, 0) << "some record of the sample carries a sequence number above 1";
}

// ------------------------------------------------------------ notable records of the basic volume

TEST(FileTable, NotableRecordsCarryTheirSizesOnce) {
    auto v = ScanImage(FixtureImage("basic"));
    ASSERT_TRUE(v);
    // record, data size, bytes of every non-resident attribute (base and extension records)
    struct Row {
        std::int64_t Record, Size, Used;
    } rows[] = {
        {78, 679, 4096},
        {80, 0, 0},
        {84, 600, 0},
        {94, 1048576, 1048576},
        {96, 1073741824, 0},
        {97, 268435456, 65536},
        {98, 67108864, 12288},
        {102, 5000, 8192},
        {105, 2000, 24576},
        {114, 400000, 126976},
        {116, 200000, 0},
        {122, 5000, 12288},
        {151, 3276800, 1642496},
        {155, 3276800, 3280896},
        {157, 2457600, 2461696},
        {149, 2949120, 2949120},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE("record " + std::to_string(r.Record));
        EXPECT_EQ(SumOver(*v, r.Record, &TFileID::RealSize), r.Size);
        EXPECT_EQ(SumOver(*v, r.Record, &TFileID::UsedSize), r.Used);
    }
    // Names that live only in extension records.
    EXPECT_EQ(v->PathOf(157), "frag/written_backwards.bin");
    EXPECT_EQ(v->PathOf(151), "frag/partial_download.part");
    // Extension records take name, parent and kind of their base record.
    for (std::int64_t ext = 124; ext <= 147; ++ext) {
        const TFileID *e = v->Find(ext);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->BaseID, 122);
        EXPECT_EQ(e->Kind, KIND_FILE);
        EXPECT_EQ(v->PathOf(ext), v->PathOf(122));
    }
    // The long name wins over the short one, for files and folders.
    EXPECT_EQ(NameOf(*v, 119), "A long file name for the short name case.txt");
    EXPECT_EQ(NameOf(*v, 118), "Program Files Long Directory");
    // Kinds of the system records.
    EXPECT_EQ(v->Find(5)->Kind, KIND_SYSTEM);
    EXPECT_EQ(v->Find(11)->Kind, KIND_EXTEND);
    EXPECT_EQ(v->Find(0)->Kind, KIND_SYSTEM);
    EXPECT_EQ(NameOf(*v, 5), ".");
    EXPECT_EQ(platform::ToUtf8(v->Table.Path(v->Table.FindIndex(5))), "\\.");
    EXPECT_EQ(NameOf(*v, 12), "$### ID=12 ###");
    EXPECT_EQ(NameOf(*v, 1684), "\"double quoted\".txt") << "hostile names pass unchanged";
}

TEST(FileTable, ExtensionRecordsOfTheMftAreNotBaseRecords) {
    auto v = ScanImage(FixtureImage("mftfrag"));
    ASSERT_TRUE(v);
    for (std::int64_t ext : {15, 16}) {
        const TFileID *e = v->Find(ext);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->BaseID, 0);
        EXPECT_EQ(e->Kind, KIND_SYSTEM);
        EXPECT_EQ(NameOf(*v, ext), "$MFT");
        EXPECT_EQ(e->RealSize, 0) << "a later piece of $MFT's data carries no size";
    }
    EXPECT_EQ(NameOf(*v, 0), "$MFT") << "its name moved to an extension record";
    EXPECT_EQ(v->Find(0)->RealSize, v->Volume->MftValidDataLength);
}

// ------------------------------------------------------------ damaged copies

TEST(DamagedVolume, ATornRecordBecomesANamelessEntryAndNothingCarriesOver) {
    PatchedImage p("basic");
    // Break the update sequence of record 109's first sector.
    p.Bytes[p.Record(109) + 510] ^= 0x5A;
    auto v = ScanImage(p.Save());
    ASSERT_TRUE(v);
    const TFileID *e = v->Find(109);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(NameOf(*v, 109), "$### ID=109 ###");
    EXPECT_EQ(e->ParentID, 5);
    EXPECT_EQ(e->RealSize, 0);
    EXPECT_EQ(v->Details(109)->Flags, 0u);
    EXPECT_EQ(e->Kind, KIND_FILE);
    // Its neighbours keep their own values.
    auto clean = ScanImage(FixtureImage("basic"));
    for (std::int64_t n : {108, 110}) {
        EXPECT_EQ(NameOf(*v, n), NameOf(*clean, n));
        EXPECT_EQ(v->Details(n)->Flags, clean->Details(n)->Flags);
        EXPECT_EQ(v->Find(n)->RealSize, clean->Find(n)->RealSize);
    }
    // The request marks the torn record instead of repairing it.
    std::vector<std::uint8_t> out(12 + 1024);
    win::DWORD got = 0;
    const auto image = OpenNtfsImage(p.Path);
    platform::RecordCursor cursor(*image);
    EXPECT_EQ(image->FileRecord(cursor, 109, out.data(), out.size(), &got), 0u) << "the record is still in use";
}

TEST(DamagedVolume, ParentLoopsMissingParentsAndBrokenAttributesEnd) {
    PatchedImage p("basic");
    auto clean = ScanImage(FixtureImage("basic"));
    // Two folders made each other's parent, a file whose parent is not in use,
    // and records whose attribute walk runs into a 0 length or past the record.
    std::int64_t dirA = 118, dirB = 104;
    ASSERT_EQ(clean->Find(dirA)->Kind, KIND_DIRECTORY);
    ASSERT_EQ(clean->Find(dirB)->Kind, KIND_DIRECTORY);
    for (std::size_t at : p.Attributes(dirA, kFileName))
        p.Put<std::uint64_t>(at + ntfs::resident::HeaderSize, static_cast<std::uint64_t>(dirB));
    for (std::size_t at : p.Attributes(dirB, kFileName))
        p.Put<std::uint64_t>(at + ntfs::resident::HeaderSize, static_cast<std::uint64_t>(dirA));
    p.Put<std::uint64_t>(p.Attribute(84, kFileName) + ntfs::resident::HeaderSize, 1000000ull);
    p.Put<std::uint32_t>(p.Attribute(85, kStandardInformation) + 4, 0u);
    p.Put<std::uint32_t>(p.Attribute(94, kStandardInformation) + 4, 0xFFF0u);
    auto v = ScanImage(p.Save());
    ASSERT_TRUE(v);
    EXPECT_EQ(v->PathOf(dirA), NameOf(*v, dirB) + "/" + NameOf(*v, dirA));
    EXPECT_EQ(v->PathOf(dirB), NameOf(*v, dirA) + "/" + NameOf(*v, dirB));
    EXPECT_EQ(v->PathOf(84), NameOf(*v, 84)) << "a parent outside the table: as if under the root";
    EXPECT_EQ(NameOf(*v, 85), "$### ID=85 ###");
    EXPECT_EQ(NameOf(*v, 94), "$### ID=94 ###");
    EXPECT_EQ(v->Table.Count(), clean->Table.Count());
}

TEST(DamagedVolume, AnUnreadableStretchOfTheMftSkipsOnlyItsRecords) {
    // $MFT of this volume lies in many fragments: cutting the image off drops
    // the fragments behind the cut, and only their records.
    auto clean = ScanImage(FixtureImage("mftfrag"));
    ASSERT_TRUE(clean);
    PatchedImage p("mftfrag");
    const std::size_t cut = p.Bytes.size() * 3 / 4;
    p.Bytes.resize(cut);
    auto v = ScanImage(p.Save());
    ASSERT_TRUE(v);
    std::size_t kept = 0, lost = 0;
    for (const TFileID &e : clean->Table.Items) {
        std::int64_t off = p.Clean->RecordVolumeOffset(e.ID);
        bool readable = off >= 0 && static_cast<std::size_t>(off) + 1024 <= cut;
        if (readable) {
            EXPECT_NE(v->Find(e.ID), nullptr) << "record " << e.ID << " lies before the cut";
            ++kept;
        } else {
            ++lost;
        }
    }
    EXPECT_GT(kept, 100u);
    EXPECT_GT(lost, 0u) << "the cut must reach into $MFT for this test to mean anything";
    EXPECT_LE(v->Table.Count(), clean->Table.Count());
}

// ------------------------------------------------------------ the platform layer

TEST(Platform, DrivesNamesAndVolumeInformation) {
    platform::ResetDrives();
    std::string error;
    auto letters = platform::AddSource(FixtureImage("basic"), 0, &error);
    ASSERT_EQ(letters, std::vector<char>{'C'});
    auto more = platform::AddSource(FixtureImage("notntfs_fat32"), 0, &error);
    ASSERT_EQ(more, std::vector<char>{'D'});
    EXPECT_TRUE(platform::AddSource("/nonexistent/x.img", 0, &error).empty());
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(win::GetLogicalDrives(), (1u << 2) | (1u << 3));
    EXPECT_EQ(win::GetDriveTypeA("C:\\"), 3u);
    EXPECT_EQ(win::GetDriveTypeA("Q:\\"), 1u);
    EXPECT_EQ(GetDriveTypeEx("C:\\"), 3);
    char target[1024];
    EXPECT_GT(win::QueryDosDeviceA("C:", target, sizeof target), 4u);
    EXPECT_EQ(std::string(target), FixtureImage("basic"));

    char name[256];
    ASSERT_TRUE(win::GetVolumeNameForVolumeMountPointA("C:\\", name, sizeof name));
    std::string guid = name;
    EXPECT_EQ(guid.rfind("\\\\?\\Volume{", 0), 0u) << guid;
    EXPECT_EQ(guid.substr(guid.size() - 2), "}\\");
    EXPECT_EQ(GetVolumeNameForDrive("C:\\"), "\\\\.\\" + guid.substr(4, guid.size() - 5));
    EXPECT_EQ(GetVolumeLabel("C:\\"), "Basic");
    EXPECT_EQ(GetVolumeLabel("Q:\\"), "");

    for (const char *arg : {"c:\\", "C:", "c"}) {
        TNTFSVolume vol(arg);
        EXPECT_EQ(vol.Drive, "C:");
        EXPECT_EQ(vol.VolumePath, GetVolumeNameForDrive("C:\\"));
        EXPECT_EQ(vol.FileSystemName, "NTFS");
        EXPECT_EQ(vol.BytesPerCluster, 4096u);
        EXPECT_EQ(vol.BytesPerFileRecord, 1024u);
    }
    TNTFSVolume fat("D:\\");
    EXPECT_EQ(fat.FileSystemName, "FAT32");
    EXPECT_EQ(fat.BytesPerCluster, 0u);
    EXPECT_EQ(fat.QueryLastRecordNumber(), 0);
    TNTFSVolume none("Q:\\");
    EXPECT_TRUE(none.VolumePath.empty());
    EXPECT_FALSE(none.OpenVolume());
    none.CloseVolume();
    EXPECT_EQ(platform::DescribeProblem('D'), "not an NTFS volume (FAT32)");
    EXPECT_EQ(platform::DescribeProblem('C'), "");
}

TEST(Platform, PartitionedDisksGiveOneDrivePerNtfsPartition) {
    struct Row {
        const char *Image;
        int Partition;
        std::vector<std::uint64_t> Offsets;
    } rows[] = {
        {"disk_mbr", 0, {2048 * 512}},
        {"disk_gpt", 0, {2048 * 512, 20480 * 512}},
        {"disk_gpt", 2, {20480 * 512}},
        {"basic", 0, {0}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.Image) + " " + std::to_string(r.Partition));
        platform::ResetDrives();
        std::string error;
        auto letters = platform::AddSource(FixtureImage(r.Image), r.Partition, &error);
        ASSERT_EQ(letters.size(), r.Offsets.size()) << error;
        for (std::size_t i = 0; i < letters.size(); ++i) {
            EXPECT_EQ(platform::FindDrive(letters[i])->Offset, r.Offsets[i]);
            EXPECT_EQ(platform::FindDrive(letters[i])->Fs, platform::FsKind::NTFS);
        }
    }
    platform::ResetDrives();
    std::string error;
    EXPECT_TRUE(platform::AddSource(FixtureImage("disk_gpt"), 7, &error).empty());
    EXPECT_FALSE(error.empty());
}

TEST(Platform, FileRecordRequestAnswersWithTheInUseRecordAtOrBelow) {
    platform::ResetDrives();
    std::string error;
    ASSERT_FALSE(platform::AddSource(FixtureImage("basic"), 0, &error).empty());
    TNTFSVolume vol("C:\\");
    win::HANDLE h = win::CreateFileA(vol.VolumePath.c_str(), win::GENERIC_READ | win::GENERIC_WRITE, 0, nullptr,
                                     win::OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
    auto ask = [&](std::int64_t n, std::size_t size, std::int64_t &returned,
                   win::DWORD request = win::FSCTL_GET_NTFS_FILE_RECORD) -> win::DWORD {
        std::vector<std::uint8_t> out(size);
        win::DWORD got = 0;
        if (!win::DeviceIoControl(h, request, &n, 8, out.data(), static_cast<win::DWORD>(size), &got, nullptr))
            return win::GetLastError();
        std::memcpy(&returned, out.data(), 8);
        EXPECT_EQ(std::memcmp(out.data() + 12, "FILE", 4), 0);
        std::uint32_t len;
        std::memcpy(&len, out.data() + 8, 4);
        EXPECT_EQ(len, 1024u);
        return 0;
    };
    std::int64_t r = -1;
    EXPECT_EQ(ask(78, 1036, r), 0u);
    EXPECT_EQ(r, 78);
    EXPECT_EQ(ask(23, 1036, r), 0u) << "records 16-23 are free";
    EXPECT_EQ(r, 15);
    std::int64_t last = vol.QueryLastRecordNumber();
    EXPECT_EQ(ask(1 << 30, 1036, r), 0u);
    EXPECT_EQ(r, last);
    EXPECT_EQ(ask(78, 1035, r), win::ERROR_INSUFFICIENT_BUFFER);
    // The walk's own request answers upward.
    const win::DWORD up = win::FSCTL_VOLARIX_FILE_RECORD_AT_OR_ABOVE;
    EXPECT_EQ(ask(16, 1036, r, up), 0u) << "records 16-23 are free";
    EXPECT_EQ(r, 24);
    EXPECT_EQ(ask(78, 1036, r, up), 0u);
    EXPECT_EQ(r, 78);
    EXPECT_EQ(ask(last, 1036, r, up), 0u);
    EXPECT_EQ(r, last);
    EXPECT_EQ(ask(last + 1, 1036, r, up), win::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(ask(-1, 1036, r), win::ERROR_INVALID_PARAMETER);
    win::NTFS_VOLUME_DATA_BUFFER data{};
    win::DWORD got = 0;
    ASSERT_TRUE(
        win::DeviceIoControl(h, win::FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &data, sizeof data, &got, nullptr));
    EXPECT_EQ(data.BytesPerCluster, 4096u);
    EXPECT_EQ(data.TotalClusters, 8191);
    // The free clusters take a read of the whole $Bitmap: counted only when asked for.
    EXPECT_EQ(data.FreeClusters, 0);
    const std::int64_t free = platform::FreeClustersOf('C');
    EXPECT_GT(free, 0);
    EXPECT_LT(free, data.TotalClusters);
    EXPECT_EQ(data.MftStartLcn, 4);
    EXPECT_TRUE(win::CloseHandle(h));
    EXPECT_FALSE(win::CloseHandle(h));
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
}

TEST(Platform, ScansNeverWriteTheSource) {
    std::string path = TempDir() + "/ro.img";
    WriteFileBytes(path, ReadFileBytes(FixtureImage("basic")));
    RunCommand("chmod 0444 '" + path + "'");
    std::string before = RunCommand("sha256sum < '" + path + "'");
    auto v = ScanImage(path);
    ASSERT_TRUE(v);
    EXPECT_GT(v->Table.Count(), 1000);
    EXPECT_EQ(RunCommand("sha256sum < '" + path + "'"), before);
}

TEST(Platform, BootSectorsWithNonsenseGeometryAreRefused) {
    std::string image = ReadFileBytes(FixtureImage("clus512"));
    struct Row {
        std::size_t Offset;
        std::uint8_t Value;
    } rows[] = {
        {0x0D, 0},    // 0 sectors per cluster
        {0x0D, 3},    // not a power of two
        {0x0D, 0xE0}, // 2^32 sectors per cluster
        {0x40, 0x7F}, // records of 127 clusters
        {0x40, 0xE0}, // records of 2^32 bytes
        {0x0B, 0x11}, // 0x211-byte sectors
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.Offset) + "=" + std::to_string(r.Value));
        std::string bytes = image;
        bytes[r.Offset] = static_cast<char>(r.Value);
        std::string path = TempDir() + "/bad.img";
        WriteFileBytes(path, bytes);
        platform::ResetDrives();
        std::string error;
        ASSERT_FALSE(platform::AddSource(path, 0, &error).empty());
        EXPECT_NE(platform::DescribeProblem('C'), "");
        TNTFSVolume vol("C:\\");
        EXPECT_EQ(vol.TotalClusters, 0);
        TFileIDs table;
        vol.EnumerateFiles(table, nullptr);
        EXPECT_EQ(table.Count(), 0);
    }
}

// ------------------------------------------------------------ record decoding on hand-made bytes

TEST(Records, MappingPairsDecodeAsNtfsDefinesThem) {
    // 0x21 0x18 0x34 0x56: 0x18 clusters at 0x5634; 0x11 0x0A 0xF0: 10 clusters 16 lower;
    // 0x01 0x20: 0x20 sparse clusters.
    const std::uint8_t pairs[] = {0x21, 0x18, 0x34, 0x56, 0x11, 0x0A, 0xF0, 0x01, 0x20, 0x00};
    std::vector<ntfs::DataRun> runs;
    ASSERT_TRUE(ntfs::DecodeRuns(ntfs::Bytes(pairs, sizeof pairs), 0, runs));
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].Lcn, 0x5634);
    EXPECT_EQ(runs[0].Length, 0x18);
    EXPECT_EQ(runs[1].Lcn, 0x5624);
    EXPECT_EQ(runs[1].Length, 10);
    EXPECT_EQ(runs[2].Lcn, -1);
    EXPECT_EQ(runs[2].Vcn, 0x18 + 10);
}

TEST(Records, RecordsOfFourKilobytesAreReadWhole) {
    auto v = ScanImage(FixtureImage("rec4k"));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->Volume->BytesPerFileRecord, 4096u);
    EXPECT_EQ(v->Volume->LastRecordNumber(), v->Volume->MftValidDataLength / 4096 - 1);
    EXPECT_GT(v->Table.Count(), 20);
    TAttributes list;
    ASSERT_TRUE(v->Volume->OpenVolume());
    v->Volume->LoadAttributes(list, 0);
    v->Volume->CloseVolume();
    ASSERT_GE(list.Count, 3);
    EXPECT_EQ(list.Items[0].TypeCode, 0x10u);
    EXPECT_TRUE(list.Items[0].Resident);
}

TEST(Records, AttributeListingAndRunsOfARecord) {
    auto v = ScanImage(FixtureImage("basic"));
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->Volume->OpenVolume());
    TAttributes list;
    v->Volume->LoadAttributes(list, 94); // a plain 1 MiB file
    std::vector<std::uint32_t> types;
    for (int i = 0; i < list.Count; ++i) types.push_back(list.Items[static_cast<std::size_t>(i)].TypeCode);
    EXPECT_EQ(types, (std::vector<std::uint32_t>{0x10, 0x30, 0x50, 0x80}));
    EXPECT_FALSE(list.Items[3].Resident);
    TDataRuns runs;
    v->Volume->DecodeDataRuns(3, runs, 94);
    ASSERT_EQ(runs.Count, 1);
    EXPECT_EQ(runs.Items[0].Length, 256);
    v->Volume->DecodeDataRuns(0, runs, 94);
    EXPECT_EQ(runs.Count, 0) << "a resident attribute has no runs";
    // A read that fails lists nothing, not the record read before.
    v->Volume->LoadAttributes(list, 1 << 30);
    EXPECT_GT(list.Count, 0) << "a number past the end answers with the last record";
    v->Volume->CloseVolume();
    v->Volume->LoadAttributes(list, 94);
    EXPECT_EQ(list.Count, 0) << "no handle, no read";
    v->Volume->DecodeDataRuns(3, runs, 94);
    EXPECT_EQ(runs.Count, 0);
}

TEST(FileTable, FindIndexAndIndexOfId) {
    TFileIDs t;
    for (std::int64_t id : {0, 1, 5, 11, 64, 65, 99}) t.Add(u"\\x", KIND_FILE, id, id, TRecordInfo{});
    TNTFSVolume none("Q:\\");
    for (std::int64_t id : {0, 5, 99, 64}) {
        EXPECT_EQ(t.Items[static_cast<std::size_t>(t.FindIndex(static_cast<std::int32_t>(id)))].ID, id);
        EXPECT_EQ(t.Items[static_cast<std::size_t>(none.IndexOfID(t, static_cast<std::uint32_t>(id)))].ID, id);
    }
    for (std::int32_t id : {-1, 2, 63, 100}) EXPECT_EQ(t.FindIndex(id), -1);
    for (std::uint32_t id : {2u, 63u, 100u, 0xFFFFFFFFu}) EXPECT_EQ(none.IndexOfID(t, id), -1);
    TFileIDs empty;
    EXPECT_EQ(empty.FindIndex(5), -1);
    EXPECT_EQ(none.IndexOfID(empty, 5), -1);
    // Reverse keeps the middle entry in place.
    t.Reverse();
    EXPECT_EQ(t.Items[3].ID, 11);
    EXPECT_EQ(t.Items[0].ID, 99);
    // Trimming drops the leading backslash except from a lone one.
    TFileIDs n;
    n.Add(u"\\", KIND_FILE, 20, 20, TRecordInfo{});
    n.Add(u"\\ab", KIND_FILE, 21, 21, TRecordInfo{});
    n.BuildPaths();
    n.TrimNames();
    EXPECT_EQ(platform::ToUtf8(n.Name(0)), "\\");
    EXPECT_EQ(platform::ToUtf8(n.Name(1)), "ab");
    EXPECT_EQ(platform::ToUtf8(n.Path(1)), "\\ab");
}

} // namespace

namespace {

// Mount points are Linux ones.
#ifndef _WIN32
TEST(Platform, DrivePathsMapOntoWhereTheVolumeIsMounted) {
    platform::ResetDrives();
    std::string error;
    const std::string image = FixtureImage("basic");
    const std::string disk = FixtureImage("disk_gpt");
    ASSERT_FALSE(platform::AddSource(image, 0, &error).empty());
    ASSERT_EQ(platform::AddSource(disk, 0, &error).size(), 2u);
    // A machine where the image is shown by loop0 (mounted, with a space in
    // the mount point) and the disk by loop1 with partitions.
    std::string dir = TempDir();
    std::string sys = dir + "/sys";
    RunCommand("mkdir -p '" + sys + "/loop0/loop' '" + sys + "/loop1/loop' '" + sys + "/sda'");
    WriteFileBytes(sys + "/loop0/loop/backing_file", image + "\n");
    WriteFileBytes(sys + "/loop0/loop/offset", "0\n");
    WriteFileBytes(sys + "/loop1/loop/backing_file", disk + "\n");
    WriteFileBytes(sys + "/loop1/loop/offset", "0\n");
    std::string info = dir + "/mountinfo";
    WriteFileBytes(info, "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                         "40 22 0:50 / /mnt/my\\040volume rw,relatime - fuseblk /dev/loop0 rw\n"
                         "41 22 0:51 / /media/d2 rw - fuseblk /dev/loop1p2 rw\n");
    struct Row {
        const char *DrivePath, *Expected;
    } rows[] = {
        {"C:\\Documents\\a b.txt", "/mnt/my volume/Documents/a b.txt"},
        {"C:\\.", "/mnt/my volume"},
        {"C:\\$(x);'\"\n", "/mnt/my volume/$(x);'\"\n"},
        {"E:\\x", "/media/d2/x"},
        {"D:\\x", ""},
        {"Q:\\x", ""},
    };
    for (const Row &r : rows) {
        std::string why;
        EXPECT_EQ(platform::ToMountedPath(r.DrivePath, &why, info, sys), r.Expected) << r.DrivePath;
        if (!*r.Expected) {
            EXPECT_FALSE(why.empty());
        }
    }
}
#endif

} // namespace

namespace {

TEST(FileTable, ClustersMeasuredDuringTheWalkEqualASeparatePass) {
    for (const char *fixture : {"basic", "mftfrag", "clus512"}) {
        auto v = ScanImage(FixtureImage(fixture));
        ASSERT_TRUE(v);
        EXPECT_TRUE(v->Table.UsedSizesKnown);
        TFileIDs again = v->Table;
        again.UsedSizesKnown = false;
        for (TFileID &e : again.Items) e.UsedSize = 0;
        for (TFileDetails &d : again.Details) d.RunCount = 0;
        v->Volume->ComputeUsedSizes(again);
        std::int64_t total = 0;
        for (std::size_t k = 0; k < again.Items.size(); ++k) {
            ASSERT_EQ(again.Items[k].UsedSize, v->Table.Items[k].UsedSize)
                << fixture << " record " << again.Items[k].ID;
            ASSERT_EQ(again.Details[k].RunCount, v->Table.Details[k].RunCount);
            total += again.Items[k].UsedSize;
        }
        EXPECT_GT(total, 0);
    }
}

} // namespace

// Each of the four times of $STANDARD_INFORMATION lands in its own field.
TEST(FileTable, TheFourTimesOfTheStandardInformation) {
    PatchedImage p("basic");
    const std::int64_t record = 64;
    const std::size_t at = p.Attribute(record, kStandardInformation);
    const std::size_t value = at + p.Get<std::uint16_t>(at + ntfs::resident::ValueOffset);
    p.Put<std::int64_t>(value + ntfs::stdinfo::CreationTime, 111);
    p.Put<std::int64_t>(value + ntfs::stdinfo::ModificationTime, 222);
    p.Put<std::int64_t>(value + ntfs::stdinfo::MftChangeTime, 333);
    p.Put<std::int64_t>(value + ntfs::stdinfo::AccessTime, 444);
    auto v = ScanImage(p.Save());
    ASSERT_TRUE(v);
    const TRecordExtras *x = v->Extras(record);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->CreationTime, 111);
    EXPECT_EQ(x->ModificationTime, 222);
    EXPECT_EQ(x->MftChangeTime, 333);
    EXPECT_EQ(x->AccessTime, 444);
}

namespace {

// Every field and name of two tables, entry by entry.
void ExpectSameTable(const TFileIDs &a, const TFileIDs &b, const std::string &what) {
    ASSERT_EQ(a.Count(), b.Count()) << what;
    for (std::int32_t k = 0; k < a.Count(); ++k) {
        const TFileID &x = a.Items[static_cast<std::size_t>(k)], &y = b.Items[static_cast<std::size_t>(k)];
        const TFileDetails &dx = a.Details[static_cast<std::size_t>(k)], &dy = b.Details[static_cast<std::size_t>(k)];
        ASSERT_EQ(x.ID, y.ID) << what;
        ASSERT_TRUE(x.BaseID == y.BaseID && x.ParentID == y.ParentID && x.RealSize == y.RealSize &&
                    x.AllocatedSize == y.AllocatedSize && x.UsedSize == y.UsedSize && dx.RunCount == dy.RunCount &&
                    dx.Flags == dy.Flags && dx.Names == dy.Names && x.Kind == y.Kind)
            << what << " record " << x.ID;
        ASSERT_EQ(a.Name(k), b.Name(k)) << what << " record " << x.ID;
    }
    // The named streams kept beside the table, their pieces joined.
    ASSERT_EQ(a.Streams.size(), b.Streams.size()) << what;
    for (std::size_t k = 0; k < a.Streams.size(); ++k) {
        const TNamedStream &x = a.Streams[k], &y = b.Streams[k];
        ASSERT_TRUE(x.BaseID == y.BaseID && x.RealSize == y.RealSize && x.AllocatedSize == y.AllocatedSize &&
                    x.UsedSize == y.UsedSize && a.StreamName(x) == b.StreamName(y))
            << what << " stream of record " << x.BaseID;
    }
    ASSERT_EQ(a.Extras.size(), b.Extras.size()) << what;
    for (std::size_t k = 0; k < a.Extras.size(); ++k) {
        const TRecordExtras &x = a.Extras[k], &y = b.Extras[k];
        ASSERT_TRUE(x.CreationTime == y.CreationTime && x.ModificationTime == y.ModificationTime &&
                    x.AccessTime == y.AccessTime && x.MftChangeTime == y.MftChangeTime && x.LinkCount == y.LinkCount)
            << what << " record " << a.Items[k].ID;
    }
}

TEST(FileTable, AWalkSharedBetweenTwoThreadsGivesTheSameTable) {
    PatchedImage torn("basic");
    torn.Bytes[torn.Record(109) + 510] ^= 0x5A;
    PatchedImage cut("mftfrag");
    cut.Bytes.resize(cut.Bytes.size() * 3 / 4);
    const std::vector<std::string> images = {FixtureImage("basic"),
                                             FixtureImage("links"),
                                             FixtureImage("mftfrag"),
                                             FixtureImage("rec4k"),
                                             FixtureImage("clus512"),
                                             SampleImage(),
                                             torn.Save(),
                                             cut.Save()};
    for (const std::string &image : images) {
        auto one = ScanImage(image);
        ASSERT_TRUE(one);
        ASSERT_GT(one->Table.Count(), 20);
        for (std::int64_t stretch : {1, 5, 64}) {
            TNTFSVolume volume(std::string(1, one->Letter) + ":\\");
            volume.ParallelWalkRecords = 0;
            volume.WalkStretchRecords = stretch;
            TFileIDs table;
            table.KeepExtras = true;
            int calls = 0;
            EXPECT_TRUE(volume.EnumerateFiles(table, [&] {
                ++calls;
                return true;
            }));
            EXPECT_GT(calls, 0);
            EXPECT_EQ(volume.Progress, 100.0);
            EXPECT_EQ(table.UsedSizesKnown, one->Table.UsedSizesKnown);
            table.TrimNames();
            ExpectSameTable(one->Table, table, image + " in stretches of " + std::to_string(stretch));
        }
    }
}

#ifdef VOLARIX_GEN_VOLUME
// A $MFT of many read windows, more than are kept at once, with extension
// records far above their base records: walked down on one thread (windows
// taken top-down, base records read alone) and shared between two (windows
// taken bottom-up and shared, base records served from what was walked), the
// table is the same and agrees with The Sleuth Kit.
TEST(FileTable, AnMftOfManyWindowsGivesTheSameTableOnOneThreadAndOnTwo) {
    if (!HaveCommand("fls") || !HaveCommand("mkntfs")) GTEST_SKIP() << "The Sleuth Kit or mkntfs is not installed";
    std::unique_ptr<ScannedVolume> one = GeneratedVolume(40000, TempDir() + "/windows.img");
    ASSERT_TRUE(one);
    ASSERT_GT(one->Table.Count(), 40000);
    for (std::int64_t stretch : {std::int64_t{4096}, std::int64_t{777}}) {
        TNTFSVolume volume(std::string(1, one->Letter) + ":\\");
        volume.ParallelWalkRecords = 0;
        volume.WalkStretchRecords = stretch;
        TFileIDs table;
        table.KeepExtras = true;
        ASSERT_TRUE(volume.EnumerateFiles(table, nullptr));
        table.TrimNames();
        ExpectSameTable(one->Table, table, "in stretches of " + std::to_string(stretch));
    }
}
#endif

TEST(FileTable, QuittingDuringAWalkStopsItWhereItIs) {
    auto one = ScanImage(FixtureImage("basic"));
    ASSERT_TRUE(one);
    TNTFSVolume volume(std::string(1, one->Letter) + ":\\");
    volume.WalkStretchRecords = 3;
    // On one thread and shared between two; the stop comes at the first
    // call (which may come while the other thread walks) or later.
    const struct {
        std::int64_t sharedFrom;
        int stopAt;
    } cases[] = {{0, 1}, {0, 7}, {std::int64_t{1} << 40, 1}, {std::int64_t{1} << 40, 7}};
    for (const auto &c : cases) {
        volume.ParallelWalkRecords = c.sharedFrom;
        TFileIDs table;
        int calls = 0;
        const bool whole = volume.EnumerateFiles(table, [&] { return ++calls < c.stopAt; });
        if (whole) {
            // Only a shared walk may end before a later stop: the second
            // thread can walk every stretch while this one waits for a core.
            EXPECT_EQ(c.sharedFrom, 0) << c.stopAt;
            EXPECT_GT(c.stopAt, 1);
            EXPECT_LT(calls, c.stopAt);
            EXPECT_EQ(table.Count(), one->Table.Count());
        } else {
            EXPECT_EQ(calls, c.stopAt) << "no call after the stop";
            // A shared walk's last call comes once every stretch is joined.
            if (c.sharedFrom == 0) EXPECT_LE(table.Count(), one->Table.Count());
            else
                EXPECT_LT(table.Count(), one->Table.Count());
            EXPECT_FALSE(table.UsedSizesKnown);
        }
        // The volume can be walked again at once.
        volume.CloseVolume();
        TFileIDs again;
        again.KeepExtras = true;
        EXPECT_TRUE(volume.EnumerateFiles(again, nullptr));
        again.TrimNames();
        ExpectSameTable(one->Table, again, "after a quit");
    }
    // A failure in the pump leaves the walk as it is, both threads stopped.
    volume.ParallelWalkRecords = 0;
    TFileIDs table;
    struct Failure {};
    EXPECT_THROW(volume.EnumerateFiles(table, []() -> bool { throw Failure{}; }), Failure);
}

} // namespace
