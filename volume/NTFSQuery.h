// Reading an NTFS volume record by record into the file table.
#pragma once

#include "AttributeListCache.h"
#include "BaseParses.h"
#include "ClusterMap.h"
#include "FileIDs.h"
#include "ntfs/Records.h"
#include "platform/standin/winapi.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Lets the caller's event loop run during a long step; false asks the step
// to stop where it is.
using TPump = std::function<bool()>;

// What the $FILE_NAME attributes of a record gave so far, besides its name.
struct TNames {
    bool NonDosSeen = false;
    std::u16string DosName;
    std::uint16_t DosNames = 0; // short names seen, each also counted as a link
};

// A name of a file in a folder.
struct TFileNameAt {
    std::int64_t ParentID = 0;
    std::u16string Name;
};

struct TAttribute {
    std::uint32_t TypeCode = 0;
    bool Resident = false;
};

class TAttributes {
public:
    std::vector<TAttribute> Items;
    std::int32_t Count = 0;
    void Clear() {
        Items.clear();
        Count = 0;
    }
    void Add(std::uint32_t typeCode, bool resident) {
        Items.push_back({typeCode, resident});
        ++Count;
    }
};

struct TDataRun {
    std::int64_t Lcn = 0;
    std::int64_t Length = 0;
    bool Sparse = false;
};

class TDataRuns {
public:
    std::vector<TDataRun> Items;
    std::int32_t Count = 0;
    void Clear() {
        Items.clear();
        Count = 0;
    }
    void Add(bool sparse, std::int64_t length, std::int64_t lcn) {
        Items.push_back({lcn, length, sparse});
        ++Count;
    }
};

class TNTFSVolume {
public:
    double Progress = 0;
    std::uint64_t ByteMasks[9] = {};
    std::vector<std::uint8_t> RecordBuffer;
    win::HANDLE Handle = nullptr;
    std::string VolumePath;
    std::string Drive;
    std::string FileSystemName;
    std::int64_t TotalClusters = 0;
    std::uint32_t BytesPerCluster = 0;
    std::uint32_t BytesPerFileRecord = 0;
    std::int64_t MftValidDataLength = 0;

    explicit TNTFSVolume(const std::string &root);
    virtual ~TNTFSVolume();
    TNTFSVolume(const TNTFSVolume &) = delete;
    TNTFSVolume &operator=(const TNTFSVolume &) = delete;

    void ReadVolumeInformation();
    void ReadNTFSVolumeData();
    bool OpenVolume();
    void CloseVolume();

    std::int64_t ReadRecord(std::int64_t n);
    std::int64_t ReadRecordInto(std::uint8_t *buffer, std::int64_t n);
    // A failed request is kept in FailedRecordRequest for the caller to report.
    std::int64_t GetFileRecord(std::uint8_t *destination, std::int64_t n);
    std::int64_t LastRecordNumber() const;
    std::int64_t QueryLastRecordNumber();
    std::int64_t ReadBaseReference(std::int64_t n, std::int64_t &base);
    // False when the base record could not be read as a file record; the
    // outputs then keep what they held (all but Info.Flags).
    // listSegments, when given, receives the records other than the base
    // one that the base record's attribute list names, -1 when the list is
    // not held in the record.
    bool ParseRecord(bool &isDirectory, bool &isSystem, std::u16string &name, TRecordInfo &info, std::int64_t number,
                     std::int32_t *listSegments = nullptr);
    void ReadBaseSizes(std::int64_t &realSize, std::int64_t &allocatedSize, std::int64_t n);
    // Every name in folders of base record base (a short DOS name is none
    // of its own), those in its extension records too, read from the open
    // volume; false when the base record cannot be read. The scan keeps
    // only how many there are (TFileDetails::Names).
    bool ReadNames(std::int64_t base, std::vector<TFileNameAt> &names);

    void LoadAttributes(TAttributes &list, std::int64_t n);
    void ListAttributes(TAttributes &list, std::int64_t n);
    void DecodeDataRuns(std::uint8_t k, TDataRuns &runs, std::int64_t n);
    void ComputeUsedSizes(TFileIDs &table);

    // processMessages lets the caller's event loop run; it is called once per
    // record and may decide itself how often it really does work. When it
    // answers false the walk stops there and returns false, the table left
    // as far as it got.
    bool EnumerateFiles(TFileIDs &table, const TPump &processMessages);
    // Records in use that the last walk could not read (an input/output
    // error, or bytes past the end of the source): skipped, but for the root,
    // which stands in as a damaged record does.
    std::int64_t UnreadableRecords = 0;
    // The volume's clusters against those the last walk's records map:
    // known after a whole walk of a volume whose bitmap could be read.
    TClusterUse ClusterUse;
    static std::int32_t IndexOfID(const TFileIDs &table, std::uint32_t id);

    // Why the last GetFileRecord request failed, in words ("record 5 cannot
    // be read (input/output error)"), for its caller to show.
    std::optional<std::string> FailedRecordRequest;
    // Whether the last ReadRecord got a record (its result alone cannot tell
    // a failure from record 0).
    bool LastReadOk = false;
    // Used size and run count of the record in RecordBuffer.
    void UsedSizeOfRecord(std::int64_t &usedSize, std::int32_t &runCount) const;

    // Bytes of attribute lists the last scan read from the volume.
    std::uint64_t AttributeListBytesRead() const { return lists_ ? lists_->BytesRead() : 0; }

    // A walk over at least ParallelWalkRecords records is shared out in
    // stretches of WalkStretchRecords between this thread and a second one;
    // the table comes out the same as from one thread. A stretch's own table
    // stays in the core's cache until it is joined.
    std::int64_t ParallelWalkRecords = std::int64_t{1} << 16;
    std::int64_t WalkStretchRecords = std::int64_t{1} << 12;

private:
    struct TWalkCopy {};
    TNTFSVolume(const TNTFSVolume &shape, TWalkCopy);
    std::vector<std::uint8_t> parseBuffer_, sizesBuffer_, extBuffer_;
    std::u16string walkName_, streamName_;
    std::int64_t unreadable_ = 0; // by this walker
    // The walk's start: the last record in use, read through the open handle.
    std::int64_t LastInUseRecord();
    // The record a failed ReadRecord(n) could not read: the one the request
    // names, else n.
    std::int64_t FailedRecord(std::int64_t n) const;
    void EnsureBuffers();
    // One step of the walk down the MFT at record n: adds n to the table when
    // it is in use and returns where the walk goes on from (its next n + 1).
    std::int64_t WalkStep(std::int64_t n, TFileIDs &table);
    // One step of the walk up the MFT from record n: adds the in-use record
    // at or above n, unless it lies above high, and returns the number to
    // ask for next; -1 when no record in use is left up to high.
    std::int64_t WalkStepUp(std::int64_t n, std::int64_t high, TFileIDs &table);
    // Adds record n, whose base record is base, read into RecordBuffer.
    void AddWalked(std::int64_t n, std::int64_t base, TFileIDs &table);
    // Keeps beside the table the pieces of named streams that the record in
    // RecordBuffer holds for its base record (see TFileIDs::Streams).
    void KeepStreams(std::int64_t base, TFileIDs &table);
    // The records other than base that hold attributes of base record rec.
    std::vector<std::int64_t> ExtensionRecords(const ntfs::FileRecord &rec, std::int64_t base);
    // Clusters of the volume that an attribute's runs map.
    std::uint64_t MappedClusters(const ntfs::Attribute &a) const;
    // Whether the open handle answers the request for the record at or above
    // a number (an image does; the system's own volumes do not).
    bool AnswersUpward(std::int64_t n);
    // How a walk ended: the order its table came out in, or stopped.
    enum class TWalkEnd { Ascending, Descending, Stopped };
    // The walk up, shared with a second thread, and its steps.
    TWalkEnd WalkInParallel(std::int64_t last, TFileIDs &table, const TPump &processMessages);
    class TParallelWalk;
    // The walk on this thread alone, from record 0 up to last.
    TWalkEnd WalkUp(std::int64_t last, TFileIDs &table, const TPump &processMessages);
    // From last down to record 0, where the upward request is not answered.
    TWalkEnd WalkDown(std::int64_t last, TFileIDs &table, const TPump &processMessages);
    // The clusters the walk's records map, shared with the second walker;
    // null where the volume's bitmap is not there to compare with.
    std::shared_ptr<TClusterMap> clusters_;
    void MeasureRecord(std::int64_t &usedSize, std::int32_t &runCount, bool system) const;
    TClusterUse ReadClusterUse();
    // Lists read in this scan, shared with the second walker.
    std::shared_ptr<TAttributeListCache> lists_;
    // Parses of base records with attribute lists, shared with the second walker.
    std::shared_ptr<TBaseParses> bases_;
    // The parse of the walk's record n, whose base record is base.
    bool ParseWalked(std::int64_t n, std::int64_t base, bool &isDirectory, bool &isSystem, std::u16string &name,
                     TRecordInfo &info);
    // Follows base references from number to the base record: false when the
    // chain breaks; number is then the base record's.
    bool ReadBaseRecord(std::int64_t &number, ntfs::FileRecord &rec);
    void ApplyExtensionNamesByBase(std::int64_t baseNumber, bool &siSeen, std::u16string &name, TNames &names,
                                   TRecordInfo &info);
    void ApplyExtensionNames(const ntfs::FileRecord &base, std::int64_t baseNumber, bool &siSeen, std::u16string &name,
                             TNames &names, TRecordInfo &info);
    // The attribute list an attribute holds or maps; null when it cannot be read.
    std::shared_ptr<const TAttributeListCache::TList> ReadAttributeList(const ntfs::Attribute &attribute);
    bool ReadListClusters(const TAttributeListCache::TKey &key, std::vector<std::uint8_t> &out);
    std::uint64_t ListBudget() const;
};

// The volume device path for a drive root, empty when it has none.
std::string GetVolumeNameForDrive(const std::string &root);
