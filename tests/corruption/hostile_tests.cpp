// Crafted records and volumes of the kinds a damaged or hostile volume holds:
// attributes cut at the record's end, cluster numbers that would wrap round
// when turned into byte offsets, one attribute list cross-linked into many
// records, and sizes and runs no sound volume has. Each is built here field
// by field in the small template volume the record fuzz target uses.
#include "targets.h"
#include "test_util.h"

#include "ntfs/BootSector.h"
#include "ntfs/Layout.h"
#include "platform/drives/DriveTable.h"
#include "platform/standin/NtfsImage.h"
#include "platform/Utf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

template <class T> void Put(Bytes &b, std::size_t at, T value) {
    if (b.size() < at + sizeof value) b.resize(at + sizeof value, 0);
    std::memcpy(&b[at], &value, sizeof value);
}

// A file record of 1024 bytes, attribute by attribute.
class RecordBuilder {
public:
    explicit RecordBuilder(std::uint64_t baseReference = 0) : bytes_(1024, 0) {
        namespace r = ntfs::record;
        std::memcpy(bytes_.data(), "FILE", 4);
        Put<std::uint16_t>(bytes_, r::UsaOffset, 0x30);
        Put<std::uint16_t>(bytes_, r::UsaCount, 3);
        Put<std::uint16_t>(bytes_, r::FirstAttribute, 0x38);
        Put<std::uint16_t>(bytes_, r::Flags, 1); // in use
        Put<std::uint64_t>(bytes_, r::BaseReference, baseReference);
    }
    RecordBuilder &Resident(std::uint32_t type, const Bytes &value) {
        const std::size_t length = (ntfs::resident::HeaderSize + value.size() + 7) / 8 * 8;
        Header(type, length, false);
        Put<std::uint32_t>(bytes_, at_ + ntfs::resident::ValueLength, static_cast<std::uint32_t>(value.size()));
        Put<std::uint16_t>(bytes_, at_ + ntfs::resident::ValueOffset, ntfs::resident::HeaderSize);
        std::memcpy(&bytes_[at_ + ntfs::resident::HeaderSize], value.data(), value.size());
        at_ += length;
        return *this;
    }
    RecordBuilder &NonResident(std::uint32_t type, std::int64_t allocated, std::int64_t dataSize, const Bytes &pairs) {
        namespace n = ntfs::nonresident;
        const std::size_t length = (n::HeaderSize + pairs.size() + 1 + 7) / 8 * 8;
        Header(type, length, true);
        Put<std::uint16_t>(bytes_, at_ + n::MappingPairsOffset, n::HeaderSize);
        Put<std::int64_t>(bytes_, at_ + n::AllocatedSize, allocated);
        Put<std::int64_t>(bytes_, at_ + n::DataSize, dataSize);
        std::memcpy(&bytes_[at_ + n::HeaderSize], pairs.data(), pairs.size());
        at_ += length;
        return *this;
    }
    // An attribute of no interest that takes the record up to offset end.
    RecordBuilder &FillTo(std::size_t end) { return Resident(0x40, Bytes(end - at_ - ntfs::resident::HeaderSize, 0)); }
    // A resident attribute whose length says 16: only the common header, and
    // the last one of the record, ending on its last byte.
    RecordBuilder &CutAtTheEnd(std::uint32_t type) {
        FillTo(bytes_.size() - ntfs::attr::CommonSize);
        Header(type, ntfs::attr::CommonSize, false);
        at_ += ntfs::attr::CommonSize;
        return *this;
    }
    Bytes Done() {
        if (at_ + 4 <= bytes_.size()) Put<std::uint32_t>(bytes_, at_, ntfs::type::End);
        return bytes_;
    }

private:
    void Header(std::uint32_t type, std::size_t length, bool nonResident) {
        Put<std::uint32_t>(bytes_, at_ + ntfs::attr::Type, type);
        Put<std::uint32_t>(bytes_, at_ + ntfs::attr::Length, static_cast<std::uint32_t>(length));
        bytes_[at_ + ntfs::attr::NonResident] = nonResident ? 1 : 0;
        Put<std::uint16_t>(bytes_, at_ + ntfs::attr::Instance, instance_++);
    }
    Bytes bytes_;
    std::size_t at_ = 0x38;
    std::uint16_t instance_ = 0;
};

Bytes StandardInformationValue() { return Bytes(0x48, 0); }

Bytes FileNameValue(const std::u16string &name) {
    Bytes v(ntfs::filename::Name + 2 * name.size(), 0);
    Put<std::uint64_t>(v, ntfs::filename::ParentReference, 5);
    v[ntfs::filename::NameLength] = static_cast<std::uint8_t>(name.size());
    v[ntfs::filename::Namespace] = 1;
    std::memcpy(&v[ntfs::filename::Name], name.data(), 2 * name.size());
    return v;
}

// The template volume with its last record in use replaced, scanned as the scan does it.
struct CraftedScan {
    std::int64_t Number = -1;
    std::unique_ptr<ScannedVolume> Scan;
    const TFileID *Entry() const { return Scan ? Scan->Find(Number) : nullptr; }
};

CraftedScan ScanWithRecord(const Bytes &record) {
    CraftedScan out;
    const Bytes image = VolumeWithRecord(record.data(), record.size(), out.Number);
    const std::string path = TempDir() + "/crafted.img";
    WriteFileBytes(path, std::string(image.begin(), image.end()));
    out.Scan = ScanImage(path);
    return out;
}

std::string NameOf(const ScannedVolume &scan, std::int64_t id) {
    for (std::int32_t i = 0; i < scan.Table.Count(); ++i)
        if (scan.Table.Items[static_cast<std::size_t>(i)].ID == id) return platform::ToUtf8(scan.Table.Name(i));
    return {};
}

TEST(HostileRecords, AnAttributeCutAtTheRecordsEndIsNotRead) {
    struct Case {
        const char *What;
        Bytes Record;
        bool Placeholder; // the entry has no name of its own
    };
    const Case cases[] = {
        {"a base record's resident $DATA",
         RecordBuilder()
             .Resident(ntfs::type::StandardInformation, StandardInformationValue())
             .Resident(ntfs::type::FileName, FileNameValue(u"hostile"))
             .CutAtTheEnd(ntfs::type::Data)
             .Done(),
         false},
        {"an extension record's $DATA", RecordBuilder(5).CutAtTheEnd(ntfs::type::Data).Done(), false},
        {"the resident $ATTRIBUTE_LIST of a record without a name",
         RecordBuilder()
             .Resident(ntfs::type::StandardInformation, StandardInformationValue())
             .CutAtTheEnd(ntfs::type::AttributeList)
             .Done(),
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        // The fuzz target's body: every reader of a record over exactly its bytes.
        EXPECT_EQ(FuzzRecord(c.Record.data(), c.Record.size()), 0);
        const CraftedScan scan = ScanWithRecord(c.Record);
        ASSERT_NE(scan.Entry(), nullptr);
        EXPECT_EQ(scan.Entry()->RealSize, 0);
        EXPECT_EQ(scan.Entry()->AllocatedSize, 0);
        if (c.Placeholder) {
            EXPECT_EQ(NameOf(*scan.Scan, scan.Number), "$### ID=" + std::to_string(scan.Number) + " ###");
        }
    }
}

TEST(HostileRecords, DamagedSizesReadAsZeroAndRunsOutsideTheVolumeAddNothing) {
    const Bytes pairs = {
        0x11, 0x02, 0x10,                                     // 2 clusters at 16: inside
        0x11, 0x01, 0xE0,                                     // 1 cluster at -16
        0x18, 0,    0,    0,    0,    0,    0, 0, 0x80, 0x40, // 2^63 clusters at 48
        0x41, 0x04, 0x00, 0x00, 0x00, 0x40,                   // 4 clusters at 2^30 + 48, past the end
    };
    const Bytes record = RecordBuilder()
                             .Resident(ntfs::type::StandardInformation, StandardInformationValue())
                             .Resident(ntfs::type::FileName, FileNameValue(u"sizes"))
                             .NonResident(ntfs::type::Data, -8192, -1, pairs)
                             .Done();
    EXPECT_EQ(FuzzRecord(record.data(), record.size()), 0);
    const CraftedScan scan = ScanWithRecord(record);
    ASSERT_NE(scan.Entry(), nullptr);
    EXPECT_EQ(scan.Entry()->RealSize, 0);
    EXPECT_EQ(scan.Entry()->AllocatedSize, 0);
    EXPECT_EQ(scan.Entry()->UsedSize, 2 * 512); // the template's clusters are 512 bytes
    EXPECT_EQ(scan.Scan->Details(scan.Number)->RunCount, 1);
    // Sizes larger than the volume can be true (a sparse file) and stay.
    const Bytes sparse = RecordBuilder()
                             .Resident(ntfs::type::StandardInformation, StandardInformationValue())
                             .Resident(ntfs::type::FileName, FileNameValue(u"sparse"))
                             .NonResident(ntfs::type::Data, std::int64_t{1} << 40, std::int64_t{1} << 40,
                                          {0x04, 0x00, 0x00, 0x00, 0x80}) // 2^31 sparse clusters
                             .Done();
    const CraftedScan big = ScanWithRecord(sparse);
    ASSERT_NE(big.Entry(), nullptr);
    EXPECT_EQ(big.Entry()->RealSize, std::int64_t{1} << 40);
    EXPECT_EQ(big.Entry()->UsedSize, 0);
}

TEST(HostileVolumes, ClusterNumbersOutsideTheVolumeAreRefusedNotWrappedRound) {
    struct Case {
        std::int64_t Lcn;
        std::uint64_t Count;
        bool Inside;
    };
    const std::int64_t total = 16383;
    const Case cases[] = {
        {0, 1, true},
        {total - 4, 4, true},
        {total - 4, 5, false},
        {-1, 1, false},
        {std::int64_t{1} << 55, 1, false},         // times 512 wraps round to 0
        {(std::int64_t{1} << 55) + 300, 8, false}, // ... to cluster 300
        {8, std::uint64_t{1} << 63, false},
    };
    ntfs::NtfsGeometry g;
    g.TotalClusters = total;
    g.BytesPerCluster = 512;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Lcn);
        std::uint64_t offset = 0;
        EXPECT_EQ(g.ClusterOffset(c.Lcn, c.Count, offset), c.Inside);
        if (c.Inside) {
            EXPECT_EQ(offset, static_cast<std::uint64_t>(c.Lcn) * 512);
        }
    }
}

// The template with record 0 damaged and a good copy of the first records
// at cluster 300; the boot sector names the mirror at mirrorLcn.
std::string VolumeWithMirrorAt(std::int64_t mirrorLcn) {
    std::int64_t unused = 0;
    const std::uint8_t none = 0;
    Bytes image = VolumeWithRecord(&none, 0, unused);
    std::int64_t mftLcn = 0;
    std::memcpy(&mftLcn, &image[ntfs::boot::MftLcn], sizeof mftLcn);
    const std::size_t mft = static_cast<std::size_t>(mftLcn) * 512;
    image.resize(std::max<std::size_t>(image.size(), 300 * 512 + 4096), 0);
    std::memcpy(&image[300 * 512], &image[mft], 4096);
    std::memset(&image[mft], 0, 4);
    Put<std::int64_t>(image, ntfs::boot::MftMirrLcn, mirrorLcn);
    const std::string path = TempDir() + "/mirror.img";
    WriteFileBytes(path, std::string(image.begin(), image.end()));
    return path;
}

TEST(HostileVolumes, AMirrorNumberPastTheVolumeIsRefused) {
    platform::ResetDrives();
    std::string error;
    auto letters = platform::AddSource(VolumeWithMirrorAt(300), 0, &error);
    ASSERT_EQ(letters.size(), 1u);
    EXPECT_EQ(platform::DescribeProblem(letters[0]), "") << "the mirror at cluster 300 serves";
    // 2^55 clusters of 512 bytes past it: the byte offset would wrap round to cluster 300.
    platform::ResetDrives();
    letters = platform::AddSource(VolumeWithMirrorAt((std::int64_t{1} << 55) + 300), 0, &error);
    ASSERT_EQ(letters.size(), 1u);
    EXPECT_EQ(platform::DescribeProblem(letters[0]),
              "the first record of $MFT is damaged, and its mirror lies outside the volume");
    platform::ResetDrives();
}

TEST(HostileVolumes, AnAttributeListCrossLinkedIntoEveryRecordIsReadOnce) {
    // Every user record of the template holds the same non-resident list
    // (16 clusters at cluster 200) and no name, so each parse looks into it.
    const Bytes record = RecordBuilder()
                             .Resident(ntfs::type::StandardInformation, StandardInformationValue())
                             .NonResident(ntfs::type::AttributeList, 8192, 8192, {0x21, 0x10, 0xC8, 0x00})
                             .Done();
    std::int64_t last = 0;
    Bytes image = VolumeWithRecord(record.data(), record.size(), last);
    const std::string path = TempDir() + "/crosslinked.img";
    WriteFileBytes(path, std::string(image.begin(), image.end()));
    auto src = platform::ByteSource::Open(path, nullptr, nullptr);
    auto img = platform::NtfsImage::Open(src, 0, src->Size(), nullptr);
    ASSERT_NE(img, nullptr);
    const std::size_t lastAt = static_cast<std::size_t>(img->RecordVolumeOffset(last));
    int linked = 0;
    for (std::int64_t n = 16; n < last; ++n) {
        if (img->InUseAtOrBelow(n) != n) continue;
        std::memcpy(&image[static_cast<std::size_t>(img->RecordVolumeOffset(n))], &image[lastAt], 1024);
        ++linked;
    }
    ASSERT_GE(linked, 5);
    WriteFileBytes(path, std::string(image.begin(), image.end()));
    auto scan = ScanImage(path);
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(scan->Volume->AttributeListBytesRead(), 8192u);
    EXPECT_EQ(NameOf(*scan, last), "$### ID=" + std::to_string(last) + " ###");
}

} // namespace
