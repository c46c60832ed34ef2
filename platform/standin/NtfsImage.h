// Serves the volume requests from the raw bytes of an NTFS volume: an image
// file or a block device, opened read-only.
#pragma once

#include "platform/sources/ByteSource.h"
#include "platform/standin/winapi.h"

#include "ntfs/BootSector.h"
#include "ntfs/Bytes.h"
#include "ntfs/MftStart.h"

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

class NtfsImage;

// What one reader of records (a walker's handle) keeps between its requests:
// the window of $MFT its walk is in and the last records it read alone.
// Many readers share one NtfsImage, each with a cursor of its own; the
// records they read are kept while any cursor is open, and read afresh
// after the last one closes.
class RecordCursor {
public:
    explicit RecordCursor(const NtfsImage &image);
    ~RecordCursor();
    RecordCursor(const RecordCursor &) = delete;
    RecordCursor &operator=(const RecordCursor &) = delete;

private:
    friend class NtfsImage;
    struct Single {
        std::int64_t Number = -1;
        bool InUse = false; // as read, before the fixups
        std::vector<std::uint8_t> Bytes;
    };
    static constexpr std::size_t kSingles = 64;
    const NtfsImage *image_;
    void *pinned_ = nullptr;         // the window this reader's walk is in: never reused meanwhile
    std::int64_t streamWindow_ = -1; // the window the current run of requests is in
    std::int64_t singleNumber_ = -1; // the last record asked for outside it
    Single singles_[kSingles];
};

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
    // The first call reads every record once.
    std::vector<std::int64_t> ExtensionRecords(std::int64_t base) const;
    // The reason Open gives for a $MFT of 2^31 records or more.
    static constexpr const char *const &kTooManyRecords = ntfs::TooManyRecords;
    ~NtfsImage();
    NtfsImage(const NtfsImage &) = delete;
    NtfsImage &operator=(const NtfsImage &) = delete;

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
    // names it (ERROR_IO_DEVICE). Safe from several threads, each reading
    // through a cursor of its own. With upward, the record returned is the
    // in-use one at or above number instead.
    win::DWORD FileRecord(RecordCursor &cursor, std::int64_t number, std::uint8_t *out, std::size_t outSize,
                          win::DWORD *returned, bool upward = false) const;
    // FSCTL_GET_NTFS_VOLUME_DATA, without the free clusters (0): they take a
    // read of the whole $Bitmap, which FreeClusters makes when asked.
    win::DWORD VolumeData(win::NTFS_VOLUME_DATA_BUFFER &data) const;
    // Clusters the volume's $Bitmap marks free, read at the first call; 0
    // when it cannot be read.
    std::int64_t FreeClusters() const;
    // The volume's $Bitmap, read afresh (ntfs::ReadClusterBitmap); false
    // when it cannot be read, and for a bare $MFT.
    bool ClusterBitmap(std::vector<std::uint8_t> &bits) const;
    // $VOLUME_NAME of $Volume, empty when it has none; read once.
    std::u16string Label() const;
    // Bytes of the volume itself (offset from the volume's first byte).
    bool ReadVolume(std::uint64_t offset, void *buffer, std::size_t length) const;
    std::uint64_t VolumeLength() const { return length_; }

    // Where record number's first byte lies in the volume, -1 when unmapped.
    std::int64_t RecordVolumeOffset(std::int64_t number) const;
    // The in-use record at or below number, -1 when there is none (records
    // the source does not hold are not offered).
    std::int64_t InUseAtOrBelow(std::int64_t number) const;
    // The in-use record at or above number, -1 when there is none.
    std::int64_t InUseAtOrAbove(std::int64_t number) const;

private:
    friend class RecordCursor;
    NtfsImage() = default;
    bool Bootstrap(std::string *error);
    void SetMftRuns(const std::vector<ntfs::MftPiece> &pieces);
    void CollectExtensionPieces(const std::vector<std::uint8_t> &attrList, std::vector<ntfs::MftPiece> &pieces);
    bool TakeMftBitmap(const std::vector<std::uint8_t> &bits, std::string *error);
    ntfs::ReadVolumeBytes VolumeReader() const;
    // A system record read alone, fixups applied; false unless it is in use and readable.
    bool ReadSystemRecord(std::int64_t number, std::vector<std::uint8_t> &out) const;
    // "BAAD" when torn; walking: the request is a walk's, which reads windows.
    // inUse, when given: whether the record as read is a file record in use.
    bool ReadFixedRecord(RecordCursor *cursor, std::int64_t number, std::uint8_t *out, bool walking = false,
                         bool *inUse = nullptr) const;
    bool ReadMftBytes(std::uint64_t mftOffset, std::uint8_t *out, std::size_t length) const;

    std::shared_ptr<ByteSource> src_;
    std::uint64_t offset_ = 0, length_ = 0;
    NtfsGeometry geo_;
    std::vector<ntfs::DataRun> mftRuns_;
    std::int64_t mftRecords_ = 0;
    std::int64_t mftValidLength_ = 0;
    std::vector<std::uint64_t> mftBitmap_;
    std::uint64_t unreachableMftBytes_ = 0;
    std::int64_t unreachableRecords_ = 0;
    // Sets both from $MFT's runs, over its first size bytes and its records.
    void MeasureReach(std::uint64_t size);
    void MeasureBareMftReach();
    bool bare_ = false;
    void IndexExtensions() const;
    // Of a bare $MFT, whose records' headers say whether they are in use: the
    // in-use record at or after n in steps of step (1 or -1), -1 when none.
    std::int64_t BareInUse(std::int64_t n, int step) const;
    std::int64_t BareSearchStart(std::int64_t n, int step) const;
    // The same through a reader, the record read into out: false when record
    // n could not be read; n is -1 when no record is in use that way.
    bool ReadBareInUse(RecordCursor &cursor, std::int64_t &n, std::uint8_t *out, bool upward) const;

    // Read when first asked for, by whichever reader asks first.
    struct Lazy;
    std::unique_ptr<Lazy> lazy_;

    // $MFT is read in windows of many MiB, each in one forward request, shared
    // by the readers of the volume; a record far from the walk is read alone.
    struct Window;
    struct Windows;
    std::unique_ptr<Windows> windows_; // null until $MFT is bootstrapped
    std::int64_t recordsPerWindow_ = 1;
    bool ReadOutsideWindow(RecordCursor &cursor, std::int64_t number, std::uint8_t *out, bool walking,
                           bool *inUse) const;
    bool CopyRecord(const Window &w, std::int64_t number, std::uint8_t *out, bool *inUse) const;
    Window *ClaimWindow() const;
    void Unpin(RecordCursor &cursor) const;
    void FillWindow(Window &w, std::int64_t index) const;
    void HintWindow(std::int64_t index) const;
    bool ReadSingle(RecordCursor &cursor, std::int64_t number, std::uint8_t *out, bool *inUse) const;
    // Calls f(volume offset, length) for each piece of $MFT's bytes [pos, pos + length),
    // -1 for a sparse piece; false when a byte lies outside $MFT's runs.
    template <class F> bool ForMftPieces(std::uint64_t pos, std::size_t length, F &&f) const;
};

} // namespace platform
