// Serves the volume requests from the raw bytes of an NTFS volume: an image
// file or a block device, opened read-only.
#pragma once

#include "platform/sources/ByteSource.h"
#include "platform/standin/winapi.h"

#include "ntfs/BootSector.h"
#include "ntfs/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {

using ntfs::FsKind;
using ntfs::FsKindName;
using ntfs::NtfsGeometry;

// One run of a non-resident attribute, placed: Lcn -1 for a sparse run.
struct DataRun {
    std::int64_t Vcn;
    std::int64_t Length;
    std::int64_t Lcn;
};
// Decodes mapping pairs inside [begin, end) starting at startVcn; false on a
// list no sound volume holds (an empty length field, a run of no clusters, a
// negative cluster number, VCNs past 2^63, a malformed pair).
bool DecodeMappingPairs(const std::uint8_t *begin, const std::uint8_t *end, std::int64_t startVcn,
                        std::vector<DataRun> &runs);
// The same over an attribute's mapping pairs; false when there are none.
bool DecodeMappingPairs(ntfs::Bytes pairs, std::int64_t startVcn, std::vector<DataRun> &runs);

class NtfsImage {
public:
    // Reads the boot sector and bootstraps $MFT. Null with a reason on failure.
    static std::unique_ptr<NtfsImage> Open(std::shared_ptr<ByteSource> source, std::uint64_t offset,
                                           std::uint64_t length, std::string *error);
    // A bare $MFT file (the record stream of a volume, without the volume):
    // records in order, their size from the first record's header, clusters
    // of clusterSize bytes. Nothing outside the records can be read.
    static std::unique_ptr<NtfsImage> OpenBareMft(std::shared_ptr<ByteSource> source, std::uint32_t clusterSize,
                                                  std::string *error);
    // The source starts with the record of $MFT itself (record 0, named "$MFT").
    static bool IsBareMft(const ByteSource &source);
    bool BareMft() const { return bare_; }
    // Of a bare $MFT: the in-use extension records whose base reference names
    // base, ascending (its attribute list, when not resident, cannot be read).
    std::vector<std::int64_t> ExtensionRecords(std::int64_t base) const;
    // The reason Open gives for a $MFT of 2^31 records or more.
    static const char *const kTooManyRecords;
    ~NtfsImage();
    NtfsImage(const NtfsImage &) = delete;
    NtfsImage &operator=(const NtfsImage &) = delete;

    // Serves this handle's records from what another handle of the same
    // volume has read (and the other way round): both walkers of a scan then
    // read $MFT once, forward.
    void ShareRecordsWith(const NtfsImage &other);

    const NtfsGeometry &Geometry() const { return geo_; }
    std::int64_t MftRecordCount() const { return mftRecords_; }
    std::int64_t MftValidDataLength() const { return mftValidLength_; }

    // Bytes of $MFT's records that cannot be reached: past the end of the
    // source (an image cut short, a device smaller than its volume) or in no
    // run of $MFT. 0 on a sound volume.
    std::uint64_t UnreachableMftBytes() const { return unreachableMftBytes_; }
    // Records in use from 16 on that lie (in part) in those bytes: left out
    // of the records in use, so that no request ever reaches them.
    std::int64_t UnreachableRecords() const { return unreachableRecords_; }

    // FSCTL_GET_NTFS_FILE_RECORD: returns a Windows error code (0 on success).
    // When the record in use cannot be read, the output's record number still
    // names it (ERROR_IO_DEVICE).
    win::DWORD FileRecord(std::int64_t number, std::uint8_t *out, std::size_t outSize, win::DWORD *returned);
    // FSCTL_GET_NTFS_VOLUME_DATA.
    win::DWORD VolumeData(win::NTFS_VOLUME_DATA_BUFFER &data);
    // $VOLUME_NAME of $Volume, empty when it has none.
    std::u16string Label();
    // Bytes of the volume itself (offset from the volume's first byte).
    bool ReadVolume(std::uint64_t offset, void *buffer, std::size_t length) const;
    std::uint64_t VolumeLength() const { return length_; }

    // Where record number's first byte lies in the volume, -1 when unmapped.
    std::int64_t RecordVolumeOffset(std::int64_t number) const;
    // The in-use record at or below number, -1 when there is none (records
    // the source does not hold are not offered).
    std::int64_t InUseAtOrBelow(std::int64_t number) const;

private:
    NtfsImage() = default;
    struct Piece; // an unnamed $DATA or $BITMAP attribute of $MFT
    bool Bootstrap(std::string *error);
    bool ReadFirstMftRecord(std::vector<std::uint8_t> &record, std::string *error);
    bool CollectPieces(ntfs::Bytes record, std::vector<Piece> &pieces, std::vector<std::uint8_t> *attrList) const;
    void SetMftRuns(const std::vector<Piece> &pieces);
    void CollectExtensionPieces(const std::vector<std::uint8_t> &attrList, std::vector<Piece> &pieces);
    bool ReadMftBitmap(const std::vector<Piece> &pieces, std::string *error);
    std::int64_t CountFreeClusters();                             // -1 when $Bitmap cannot be read
    bool ReadFixedRecord(std::int64_t number, std::uint8_t *out); // fixups applied, "BAAD" when torn
    bool ReadMftBytes(std::uint64_t mftOffset, std::uint8_t *out, std::size_t length);
    bool ReadNonResident(const std::vector<DataRun> &runs, std::uint64_t size, std::vector<std::uint8_t> &out) const;

    std::shared_ptr<ByteSource> src_;
    std::uint64_t offset_ = 0, length_ = 0;
    NtfsGeometry geo_;
    std::vector<DataRun> mftRuns_;
    std::int64_t mftRecords_ = 0;
    std::int64_t mftValidLength_ = 0;
    std::vector<std::uint64_t> mftBitmap_;
    std::int64_t freeClusters_ = -1;
    std::uint64_t unreachableMftBytes_ = 0;
    std::int64_t unreachableRecords_ = 0;
    // Sets both from $MFT's runs, over its first size bytes and its records.
    void MeasureReach(std::uint64_t size);
    void MeasureBareMftReach();
    bool bare_ = false;
    std::vector<std::pair<std::int64_t, std::int64_t>> extensions_; // (base, extension), ascending
    bool MarkInUseRecords(std::string *error);

    // $MFT is read in windows of many MiB, each in one forward request, shared
    // by the open handles of the same volume; a record far from the walk is
    // read alone.
    struct Window;
    struct Windows;
    std::shared_ptr<Windows> windows_; // null until $MFT is bootstrapped
    Window *pinned_ = nullptr;         // the window this handle's walk is in: never reused meanwhile
    std::int64_t recordsPerWindow_ = 1;
    std::int64_t streamWindow_ = -1; // the window the current run of requests is in
    std::int64_t singleNumber_ = -1; // the last record asked for outside it
    struct Single {
        std::int64_t Number = -1;
        std::vector<std::uint8_t> Bytes;
    };
    static constexpr std::size_t kSingles = 64;
    Single singles_[kSingles];
    bool ReadOutsideWindow(std::int64_t number, std::uint8_t *out);
    bool CopyRecord(const Window &w, std::int64_t number, std::uint8_t *out) const;
    Window *ClaimWindow();
    void Unpin();
    void FillWindow(Window &w, std::int64_t index);
    void HintWindow(std::int64_t index) const;
    bool ReadSingle(std::int64_t number, std::uint8_t *out);
    // Calls f(volume offset, length) for each piece of $MFT's bytes [pos, pos + length),
    // -1 for a sparse piece; false when a byte lies outside $MFT's runs.
    template <class F> bool ForMftPieces(std::uint64_t pos, std::size_t length, F &&f) const;
};

} // namespace platform
