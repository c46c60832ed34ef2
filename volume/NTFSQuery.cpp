#include "NTFSQuery.h"

#include "ntfs/BootSector.h"
#include "ntfs/Records.h"
#include "ntfs/Runs.h"
#include "platform/Utf.h"
#include "platform/Workers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

namespace {

namespace fo = ntfs::fileoutput;

// On a sound volume a base reference is followed once; this bounds damaged chains.
constexpr int kMaxBaseHops = 4;
// Extension records one attribute list may send a record's parse to.
constexpr int kMaxExtensionReads = 2048;
// Volumes of more clusters than this (a map of 1 GiB) are not mapped cluster
// by cluster; a bare $MFT, which has no bounds, has more.
constexpr std::int64_t kMaxMappedClusters = std::int64_t{1} << 33;

// The number of the record a file-record request returned.
std::int64_t OutputNumber(const std::vector<std::uint8_t> &output) {
    return ntfs::Bytes(output.data(), output.size()).I64(fo::FileReferenceNumber);
}
// The record bytes of a file-record request's output.
ntfs::FileRecord OutputRecord(const std::vector<std::uint8_t> &output) {
    return ntfs::FileRecord(ntfs::Bytes(output.data(), output.size()).From(fo::FileRecord));
}

// Why a record request failed, in words.
std::string RequestErrorText(win::DWORD code) {
    switch (code) {
    case win::ERROR_IO_DEVICE: return "input/output error";
    case win::ERROR_FILE_NOT_FOUND: return "no record in use at or below it";
    case win::ERROR_ACCESS_DENIED: return "access denied";
    case win::ERROR_INVALID_PARAMETER: return "no such record number";
    default: return "system error " + std::to_string(code);
    }
}

// The name an entry gets when its record has none.
std::u16string PlaceholderName(std::int64_t number) {
    return u"\\$### ID=" + platform::FromUtf8(std::to_string(number)) + u" ###";
}

void TakeStandardInformation(const ntfs::StandardInformation &si, TRecordInfo &info) {
    info.CreationTime = si.CreationTime;
    info.ModificationTime = si.ModificationTime;
    info.MftChangeTime = si.MftChangeTime;
    info.AccessTime = si.AccessTime;
    info.Flags |= si.FileAttributes;
}

// The parent and flags of every $FILE_NAME count; the last name that is not
// a DOS name is the entry's name, a DOS name is kept aside.
void TakeFileName(const ntfs::FileName &fn, TRecordInfo &info, std::u16string &name, TNames &names) {
    info.ParentID = fn.ParentNumber;
    info.Flags |= fn.FileAttributes;
    if (!fn.IsDosName()) names.NonDosSeen = true;
    else
        ++names.DosNames;
    std::u16string &target = fn.IsDosName() ? names.DosName : name;
    target.assign(1, u'\\');
    fn.AppendName(target);
}

// The sizes a $DATA attribute's header gives; false when the header is
// incomplete (they are then left as they were).
bool ReadDataSizes(const ntfs::Attribute &a, std::int64_t &allocatedSize, std::int64_t &realSize) {
    if (a.IsNonResident()) {
        if (!a.HasNonResidentHeader()) return false;
        allocatedSize = a.AllocatedSize();
        realSize = a.DataSize();
        return true;
    }
    if (!a.HasResidentValue()) return false;
    allocatedSize = realSize = a.ValueLength();
    return true;
}

// The records an attribute list's entries name, ascending.
std::vector<std::int64_t> SegmentsOf(ntfs::Bytes list) {
    std::vector<std::int64_t> segments;
    ntfs::AttributeListWalk entries(list);
    for (ntfs::AttributeListEntry e; entries.Next(e);) segments.push_back(e.Segment());
    std::sort(segments.begin(), segments.end());
    segments.erase(std::unique(segments.begin(), segments.end()), segments.end());
    return segments;
}

// The records other than base that a resident attribute list names.
std::int32_t OtherSegments(ntfs::Bytes list, std::int64_t base) {
    const std::vector<std::int64_t> segments = SegmentsOf(list);
    return static_cast<std::int32_t>(segments.size()) -
           (std::binary_search(segments.begin(), segments.end(), base) ? 1 : 0);
}

} // namespace

// ---------------------------------------------------------------- TNTFSVolume

std::string GetVolumeNameForDrive(const std::string &root) {
    char buffer[256] = {};
    if (!win::GetVolumeNameForVolumeMountPointA(root.c_str(), buffer, sizeof buffer)) return {};
    std::string name(buffer, strnlen(buffer, sizeof buffer));
    if (name.size() > 2) name[2] = '.';
    if (!name.empty() && name.back() == '\\') name.pop_back();
    return name;
}

TNTFSVolume::TNTFSVolume(const std::string &root) {
    for (int n = 0; n <= 8; ++n) ByteMasks[n] = n == 8 ? ~0ull : (1ull << (8 * n)) - 1;
    char letter = root.empty() ? ' ' : root[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    Drive = std::string(1, letter) + ":";
    VolumePath = GetVolumeNameForDrive(Drive + "\\");
    ReadVolumeInformation();
    if (FileSystemName == "NTFS") ReadNTFSVolumeData();
    EnsureBuffers();
}

TNTFSVolume::~TNTFSVolume() = default;

void TNTFSVolume::EnsureBuffers() {
    // Records are as large as the volume says, not a fixed 1024 bytes.
    std::size_t rs = BytesPerFileRecord ? BytesPerFileRecord : 1024;
    RecordBuffer.assign(fo::FileRecord + rs, 0);
    // Exactly the request's output: no spare bytes to hide a read past a record.
    parseBuffer_.assign(fo::FileRecord + rs, 0);
    sizesBuffer_.assign(fo::FileRecord + rs, 0);
    extBuffer_.assign(fo::FileRecord + rs, 0);
}

void TNTFSVolume::ReadVolumeInformation() {
    char label[512] = {}, fs[512] = {};
    win::DWORD serial = 0, maxLen = 0, flags = 0;
    if (!win::GetVolumeInformationA((Drive + "\\").c_str(), label, sizeof label, &serial, &maxLen, &flags, fs,
                                    sizeof fs))
        return;
    FileSystemName = std::string(fs, strnlen(fs, sizeof fs));
}

void TNTFSVolume::ReadNTFSVolumeData() {
    if (VolumePath.empty()) return;
    win::HANDLE h =
        win::CreateFileA(VolumePath.c_str(), win::GENERIC_READ, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr,
                         win::OPEN_EXISTING, 0, nullptr);
    if (h == win::INVALID_HANDLE_VALUE) return;
    win::NTFS_VOLUME_DATA_BUFFER data{};
    win::DWORD got = 0;
    if (win::DeviceIoControl(h, win::FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &data, sizeof data, &got, nullptr)) {
        TotalClusters = data.TotalClusters;
        BytesPerCluster = data.BytesPerCluster;
        BytesPerFileRecord = data.BytesPerFileRecordSegment;
        MftValidDataLength = data.MftValidDataLength;
    }
    win::CloseHandle(h);
}

bool TNTFSVolume::OpenVolume() {
    Handle = nullptr;
    if (VolumePath.empty()) return false;
    win::HANDLE h =
        win::CreateFileA(VolumePath.c_str(), win::GENERIC_READ, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr,
                         win::OPEN_EXISTING, 0, nullptr);
    if (h == win::INVALID_HANDLE_VALUE) return false;
    Handle = h;
    return true;
}

void TNTFSVolume::CloseVolume() {
    if (Handle) win::CloseHandle(Handle);
    Handle = nullptr;
}

std::int64_t TNTFSVolume::ReadRecord(std::int64_t n) {
    win::DWORD got = 0;
    // A failed request may name the record it could not read (FailedRecord).
    const std::int64_t none = -1;
    std::memcpy(RecordBuffer.data() + fo::FileReferenceNumber, &none, sizeof none);
    LastReadOk = win::DeviceIoControl(Handle, win::FSCTL_GET_NTFS_FILE_RECORD, &n, sizeof n, RecordBuffer.data(),
                                      static_cast<win::DWORD>(RecordBuffer.size()), &got, nullptr) != 0;
    return LastReadOk ? OutputNumber(RecordBuffer) : 0;
}

std::int64_t TNTFSVolume::ReadRecordInto(std::uint8_t *buffer, std::int64_t n) {
    win::DWORD got = 0;
    const auto size = static_cast<win::DWORD>(fo::FileRecord + BytesPerFileRecord);
    if (!win::DeviceIoControl(Handle, win::FSCTL_GET_NTFS_FILE_RECORD, &n, sizeof n, buffer, size, &got, nullptr))
        return -1;
    return ntfs::Bytes(buffer, size).I64(fo::FileReferenceNumber);
}

std::int64_t TNTFSVolume::GetFileRecord(std::uint8_t *destination, std::int64_t n) {
    if (TotalClusters == 0 || VolumePath.empty() || FileSystemName != "NTFS") return -1;
    win::HANDLE h =
        win::CreateFileA(VolumePath.c_str(), win::GENERIC_READ, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr,
                         win::OPEN_EXISTING, 0, nullptr);
    if (h == win::INVALID_HANDLE_VALUE) return -1;
    std::int64_t result = -1;
    std::vector<std::uint8_t> out(fo::FileRecord + BytesPerFileRecord);
    win::DWORD got = 0;
    if (win::DeviceIoControl(h, win::FSCTL_GET_NTFS_FILE_RECORD, &n, sizeof n, out.data(),
                             static_cast<win::DWORD>(out.size()), &got, nullptr)) {
        std::memcpy(destination, out.data() + fo::FileRecord, BytesPerFileRecord);
        result = OutputNumber(out);
    } else {
        FailedRecordRequest =
            "record " + std::to_string(n) + " cannot be read (" + RequestErrorText(win::GetLastError()) + ")";
    }
    win::CloseHandle(h);
    return result;
}

std::int64_t TNTFSVolume::LastRecordNumber() const {
    if (MftValidDataLength == 0 || BytesPerFileRecord == 0) return 0;
    return MftValidDataLength / BytesPerFileRecord - 1;
}

std::int64_t TNTFSVolume::QueryLastRecordNumber() {
    if (TotalClusters == 0 || VolumePath.empty() || FileSystemName != "NTFS") return 0;
    std::vector<std::uint8_t> scratch(BytesPerFileRecord);
    return GetFileRecord(scratch.data(), LastRecordNumber());
}

std::int64_t TNTFSVolume::LastInUseRecord() {
    if (TotalClusters == 0 || FileSystemName != "NTFS") return 0;
    // Asked through the walk's own handle: a last record that cannot be read
    // is counted by the walk, which then starts where $MFT ends.
    const std::int64_t end = LastRecordNumber();
    const std::int64_t last = ReadRecord(end);
    return LastReadOk && last >= 0 && last <= end ? last : end;
}

std::int64_t TNTFSVolume::ReadBaseReference(std::int64_t n, std::int64_t &base) {
    const std::int64_t r = ReadRecord(n);
    // The extension records of $MFT point at record 0 with a sequence number:
    // only a reference that is wholly 0 marks a base record.
    const std::uint64_t ref = OutputRecord(RecordBuffer).BaseReference();
    base = ref == 0 ? n : ntfs::RecordNumberOf(ref);
    return r;
}

std::shared_ptr<const TAttributeListCache::TList> TNTFSVolume::ReadAttributeList(const ntfs::Attribute &a) {
    TAttributeListCache::TList list;
    if (!a.IsNonResident()) {
        const ntfs::Bytes v = a.Value();
        list.Bytes.assign(v.data(), v.data() + v.size());
        list.Segments = SegmentsOf(ntfs::Bytes(list.Bytes.data(), list.Bytes.size()));
        return std::make_shared<const TAttributeListCache::TList>(std::move(list));
    }
    std::vector<ntfs::DataRun> runs;
    std::uint64_t size = 0;
    if (!Handle || BytesPerCluster == 0 || !ntfs::AttributeListRuns(a, runs, size)) return nullptr;
    // The clusters up to the list's size are the key (a malformed pair ends
    // them: what lies before it still serves).
    TAttributeListCache::TKey key;
    key.Size = size;
    const std::uint64_t needed = (size + BytesPerCluster - 1) / BytesPerCluster;
    for (const ntfs::DataRun &run : runs) {
        if (static_cast<std::uint64_t>(run.Vcn) >= needed) break;
        key.Runs.push_back(run.Lcn);
        key.Runs.push_back(std::min(run.Length, static_cast<std::int64_t>(needed) - run.Vcn));
    }
    if (!lists_) lists_ = std::make_shared<TAttributeListCache>(ListBudget());
    if (auto kept = lists_->Find(key)) return kept;
    if (!lists_->Spend(size)) return nullptr;
    // A list that cannot be read whole keeps the bytes that could.
    ReadListClusters(key, list.Bytes);
    list.Segments = SegmentsOf(ntfs::Bytes(list.Bytes.data(), list.Bytes.size()));
    return lists_->Keep(key, std::move(list));
}

std::uint64_t TNTFSVolume::ListBudget() const {
    // The bytes of the volume, and room for small volumes to read their lists.
    const std::uint64_t volume = static_cast<std::uint64_t>(std::max<std::int64_t>(TotalClusters, 0)) * BytesPerCluster;
    return volume + (std::uint64_t{64} << 20);
}

bool TNTFSVolume::ReadListClusters(const TAttributeListCache::TKey &key, std::vector<std::uint8_t> &out) {
    std::vector<ntfs::DataRun> runs;
    std::int64_t vcn = 0;
    for (std::size_t k = 0; k + 1 < key.Runs.size(); k += 2) {
        runs.push_back({vcn, key.Runs[k + 1], key.Runs[k]});
        vcn += key.Runs[k + 1];
    }
    // Raw reads of the volume through the open handle.
    const auto read = [this](std::uint64_t at, void *to, std::size_t length) {
        win::DWORD got = 0;
        return win::SetFilePointerEx(Handle, static_cast<std::int64_t>(at), nullptr, 0) &&
               win::ReadFile(Handle, to, static_cast<win::DWORD>(length), &got, nullptr) && got == length;
    };
    return ntfs::ReadRunsData(runs, key.Size, BytesPerCluster, TotalClusters, read, out);
}

// Names and standard information that moved from a base record into its
// extension records, found through the base record's attribute list.
void TNTFSVolume::ApplyExtensionNames(const ntfs::FileRecord &base, std::int64_t baseNumber, bool &siSeen,
                                      std::u16string &name, TNames &names, TRecordInfo &info) {
    std::shared_ptr<const TAttributeListCache::TList> list;
    ntfs::AttributeWalk attributes = base.Attributes();
    for (ntfs::Attribute a; attributes.Next(a);) {
        if (a.Type() != ntfs::type::AttributeList) continue;
        list = ReadAttributeList(a);
        break;
    }
    // A list that names no attribute of this record belongs to another one:
    // its clusters are cross-linked, or (a bare $MFT) not there to be read.
    if (!list || !std::binary_search(list->Segments.begin(), list->Segments.end(), baseNumber)) {
        ApplyExtensionNamesByBase(baseNumber, siSeen, name, names, info);
        return;
    }
    const bool wantNames = !names.NonDosSeen, wantSi = !siSeen;
    std::int64_t loaded = -1;
    int reads = 0;
    ntfs::AttributeListWalk entries(ntfs::Bytes(list->Bytes.data(), list->Bytes.size()));
    for (ntfs::AttributeListEntry e; entries.Next(e);) {
        const std::uint32_t type = e.Type();
        if (!((type == ntfs::type::FileName && wantNames) || (type == ntfs::type::StandardInformation && wantSi)))
            continue;
        const std::int64_t seg = e.Segment();
        if (seg == baseNumber) continue;
        const ntfs::FileRecord ext = OutputRecord(extBuffer_);
        if (seg != loaded) {
            loaded = -1;
            // A file has at most 1024 names; a list asking for far more reads is damage.
            if (++reads > kMaxExtensionReads) break;
            if (ReadRecordInto(extBuffer_.data(), seg) != seg || !ext.IsValid() ||
                ntfs::RecordNumberOf(ext.BaseReference()) != baseNumber)
                continue;
            loaded = seg;
        }
        ntfs::AttributeWalk held = ext.Attributes();
        for (ntfs::Attribute a; held.Next(a);) {
            if (a.Type() != type || a.Instance() != e.Instance()) continue;
            ntfs::StandardInformation si;
            ntfs::FileName fn;
            if (type == ntfs::type::StandardInformation && ntfs::ReadStandardInformation(a, si)) {
                siSeen = true;
                TakeStandardInformation(si, info);
            } else if (type == ntfs::type::FileName && ntfs::ReadFileName(a, fn)) {
                TakeFileName(fn, info, name, names);
            }
            break;
        }
    }
}

// Without a readable attribute list (a bare $MFT keeps no clusters of it):
// the names and standard information of the extension records that name
// baseNumber as their base, when the source can find them.
void TNTFSVolume::ApplyExtensionNamesByBase(std::int64_t baseNumber, bool &siSeen, std::u16string &name, TNames &names,
                                            TRecordInfo &info) {
    std::int64_t found[kMaxExtensionReads];
    win::DWORD got = 0;
    if (!win::DeviceIoControl(Handle, win::FSCTL_VOLARIX_EXTENSION_RECORDS, &baseNumber, sizeof baseNumber, found,
                              sizeof found, &got, nullptr))
        return;
    const bool wantNames = !names.NonDosSeen;
    const ntfs::FileRecord ext = OutputRecord(extBuffer_);
    for (std::size_t i = 0; i < got / sizeof found[0]; ++i) {
        const std::int64_t seg = found[i];
        if (ReadRecordInto(extBuffer_.data(), seg) != seg || !ext.IsValid() ||
            ntfs::RecordNumberOf(ext.BaseReference()) != baseNumber)
            continue;
        ntfs::AttributeWalk held = ext.Attributes();
        for (ntfs::Attribute a; held.Next(a);) {
            ntfs::StandardInformation si;
            ntfs::FileName fn;
            if (a.Type() == ntfs::type::StandardInformation && !siSeen && ntfs::ReadStandardInformation(a, si)) {
                siSeen = true;
                TakeStandardInformation(si, info);
            } else if (a.Type() == ntfs::type::FileName && wantNames && ntfs::ReadFileName(a, fn)) {
                TakeFileName(fn, info, name, names);
            }
        }
    }
}

bool TNTFSVolume::ReadBaseRecord(std::int64_t &number, ntfs::FileRecord &rec) {
    for (int hops = 0;; ++hops) {
        // The walk has just read the record it asks about: no second read.
        if (LastReadOk && OutputNumber(RecordBuffer) == number) {
            rec = OutputRecord(RecordBuffer);
        } else {
            rec = OutputRecord(parseBuffer_);
            // A number that is not in use answers with a lower record: that
            // is not the base record asked for.
            if (ReadRecordInto(parseBuffer_.data(), number) != number) return false;
        }
        if (!rec.IsValid()) return false;
        const std::uint64_t ref = rec.BaseReference();
        if (ref == 0) return true;
        if (hops == kMaxBaseHops) return false;
        number = ntfs::RecordNumberOf(ref);
    }
}

bool TNTFSVolume::ParseRecord(bool &isDirectory, bool &isSystem, std::u16string &name, TRecordInfo &info,
                              std::int64_t number, std::int32_t *listSegments) {
    info.Flags = 0;
    std::int64_t m = number;
    ntfs::FileRecord rec = OutputRecord(parseBuffer_);
    if (!ReadBaseRecord(m, rec)) return false;
    isDirectory = rec.IsDirectory();
    const std::uint16_t links = rec.LinkCount();
    isSystem = isSystem || (m < ntfs::sysrecord::FirstUser && m != ntfs::sysrecord::Root);
    info.ParentID = ntfs::sysrecord::Root;
    TNames names;
    bool nameSeen = false, dataSeen = false, siSeen = false, hasList = false;
    if (listSegments) *listSegments = 0;
    ntfs::AttributeWalk attributes = rec.Attributes();
    for (ntfs::Attribute a; attributes.Next(a);) {
        ntfs::StandardInformation si;
        ntfs::FileName fn;
        switch (a.Type()) {
        case ntfs::type::StandardInformation:
            if (!ntfs::ReadStandardInformation(a, si)) break;
            siSeen = true;
            TakeStandardInformation(si, info);
            break;
        case ntfs::type::AttributeList:
            hasList = true;
            if (listSegments) *listSegments = a.IsNonResident() ? -1 : OtherSegments(a.Value(), m);
            break;
        case ntfs::type::FileName:
            if (!ntfs::ReadFileName(a, fn)) break;
            nameSeen = true;
            info.AllocatedSize = fn.AllocatedSize;
            info.RealSize = fn.DataSize;
            TakeFileName(fn, info, name, names);
            break;
        case ntfs::type::Data:
            if (!dataSeen) dataSeen = ReadDataSizes(a, info.AllocatedSize, info.RealSize);
            break;
        default: break;
        }
    }
    if (hasList && (!names.NonDosSeen || !siSeen)) {
        ApplyExtensionNames(rec, m, siSeen, name, names, info);
        nameSeen = nameSeen || names.NonDosSeen || !names.DosName.empty();
    }
    if (!dataSeen) info.AllocatedSize = info.RealSize = 0;
    // A size below 0 is damage: nothing is stored there.
    info.AllocatedSize = std::max<std::int64_t>(info.AllocatedSize, 0);
    info.RealSize = std::max<std::int64_t>(info.RealSize, 0);
    // The record counts a short name as a link of its own; it is the same
    // entry under an older spelling, not a hard link.
    info.LinkCount = static_cast<std::uint16_t>(links - std::min(links, names.DosNames));
    if (!nameSeen) name = PlaceholderName(number);
    else if (!names.NonDosSeen && !names.DosName.empty())
        name = names.DosName; // only a short name: better than none
    return true;
}

void TNTFSVolume::ReadBaseSizes(std::int64_t &realSize, std::int64_t &allocatedSize, std::int64_t n) {
    // An extension record counts only the data it holds itself, so a file is
    // never added to its folder twice.
    realSize = allocatedSize = 0;
    const ntfs::FileRecord rec = OutputRecord(sizesBuffer_);
    if (ReadRecordInto(sizesBuffer_.data(), n) != n || !rec.IsValid()) return;
    ntfs::AttributeWalk attributes = rec.Attributes();
    for (ntfs::Attribute a; attributes.Next(a);) {
        if (a.Type() != ntfs::type::Data) continue;
        // A later piece of a non-resident $DATA: its sizes are the base record's.
        if (!a.IsNonResident() || a.LowestVcn() == 0) ReadDataSizes(a, allocatedSize, realSize);
        break;
    }
    allocatedSize = std::max<std::int64_t>(allocatedSize, 0);
    realSize = std::max<std::int64_t>(realSize, 0);
}

void TNTFSVolume::LoadAttributes(TAttributes &list, std::int64_t n) {
    list.Clear();
    ListAttributes(list, n);
}

void TNTFSVolume::ListAttributes(TAttributes &list, std::int64_t n) {
    ReadRecord(n);
    const ntfs::FileRecord rec = OutputRecord(RecordBuffer);
    if (!LastReadOk || !rec.IsValid()) return;
    ntfs::AttributeWalk attributes = rec.Attributes();
    for (ntfs::Attribute a; attributes.Next(a);) list.Add(a.Type(), !a.IsNonResident());
}

void TNTFSVolume::DecodeDataRuns(std::uint8_t k, TDataRuns &runs, std::int64_t n) {
    ReadRecord(n);
    runs.Clear();
    const ntfs::FileRecord rec = OutputRecord(RecordBuffer);
    if (!LastReadOk || !rec.IsValid()) return;
    ntfs::AttributeWalk attributes = rec.Attributes();
    ntfs::Attribute a;
    for (unsigned counter = 0; counter <= k; ++counter)
        if (!attributes.Next(a)) return;
    ntfs::MappingPairsWalk pairs(a.MappingPairs());
    for (ntfs::MappingPair run; pairs.Next(run);) runs.Add(run.Sparse, static_cast<std::int64_t>(run.Length), run.Lcn);
}

void TNTFSVolume::UsedSizeOfRecord(std::int64_t &usedSize, std::int32_t &runCount) const {
    MeasureRecord(usedSize, runCount, false);
}

// The used size of the record in RecordBuffer; its clusters are marked in
// the walk's map on the way.
void TNTFSVolume::MeasureRecord(std::int64_t &usedSize, std::int32_t &runCount, bool system) const {
    TClusterMap *map = clusters_.get();
    std::uint64_t clusters = 0;
    std::int32_t count = 0;
    const ntfs::FileRecord rec = OutputRecord(RecordBuffer);
    if (LastReadOk && rec.IsValid()) {
        ntfs::AttributeWalk attributes = rec.Attributes();
        for (ntfs::Attribute a; attributes.Next(a);) {
            ntfs::MappingPairsWalk pairs(a.MappingPairs());
            for (ntfs::MappingPair run; pairs.Next(run);) {
                // A sparse run holds no clusters; one outside the volume maps none of it.
                if (run.Sparse || !ntfs::ClustersInside(run.Lcn, run.Length, TotalClusters)) continue;
                clusters += run.Length;
                ++count;
                if (map) map->Mark(run.Lcn, static_cast<std::int64_t>(run.Length));
            }
        }
    }
    if (map && system) map->AddSystem(static_cast<std::int64_t>(clusters));
    usedSize = static_cast<std::int64_t>(clusters * BytesPerCluster);
    runCount = count;
}

void TNTFSVolume::ComputeUsedSizes(TFileIDs &table) {
    // The walk that filled this table measured every record as it read it.
    if (table.UsedSizesKnown) return;
    if (!OpenVolume()) {
        CloseVolume();
        return;
    }
    // One read per entry: listing the attributes and decoding each one's runs
    // from the same record gives what a read per attribute would.
    for (std::size_t k = 0; k < table.Items.size() && k < table.Details.size(); ++k) {
        TFileID &e = table.Items[k];
        ReadRecord(e.ID);
        UsedSizeOfRecord(e.UsedSize, table.Details[k].RunCount);
    }
    CloseVolume();
}

TClusterUse TNTFSVolume::ReadClusterUse() {
    // The volume's bitmap in one request through the walk's handle.
    constexpr std::size_t head = sizeof(win::VOLUME_BITMAP_BUFFER_HEADER);
    std::vector<std::uint8_t> out(head + static_cast<std::size_t>((TotalClusters + 7) / 8));
    const win::STARTING_LCN_INPUT_BUFFER from{0};
    win::DWORD got = 0;
    if (!win::DeviceIoControl(Handle, win::FSCTL_GET_VOLUME_BITMAP, &from, sizeof from, out.data(),
                              static_cast<win::DWORD>(out.size()), &got, nullptr) ||
        got < head)
        return {};
    out.erase(out.begin() + got, out.end());
    out.erase(out.begin(), out.begin() + head);
    return clusters_->Compare(out);
}

std::int64_t TNTFSVolume::FailedRecord(std::int64_t n) const {
    const std::int64_t named = OutputNumber(RecordBuffer);
    return named >= 0 && named <= n ? named : n;
}

std::int64_t TNTFSVolume::WalkStep(std::int64_t n, TFileIDs &table) {
    std::int64_t base = 0;
    const std::int64_t returned = ReadBaseReference(n, base);
    if (!LastReadOk) {
        // No record in use at or below n: nothing was lost.
        if (win::GetLastError() == win::ERROR_FILE_NOT_FOUND) return n;
        // The record below a free run failed: it is asked for itself next,
        // as a record in use below a free run is, so it is counted once.
        const std::int64_t failed = FailedRecord(n);
        if (failed < n) return failed + 1;
        // An unreadable record is counted and skipped; the walk goes on
        // below it. The root stands in as a damaged record does, so that
        // what could be read still hangs from it.
        ++unreadable_;
        if (n == ntfs::sysrecord::Root) table.Add(PlaceholderName(n), KIND_SYSTEM, n, n, TRecordInfo{});
        return n;
    }
    if (returned > n || returned < 0) return n;
    // A number not in use answers with the in-use record below it.
    if (returned != n) return returned + 1;
    AddWalked(n, base, table);
    return n;
}

std::int64_t TNTFSVolume::WalkStepUp(std::int64_t n, std::int64_t high, TFileIDs &table) {
    const std::int64_t none = -1;
    std::memcpy(RecordBuffer.data() + fo::FileReferenceNumber, &none, sizeof none);
    LastReadOk = win::DeviceIoControl(Handle, win::FSCTL_VOLARIX_FILE_RECORD_AT_OR_ABOVE, &n, sizeof n,
                                      RecordBuffer.data(), static_cast<win::DWORD>(RecordBuffer.size()), nullptr,
                                      nullptr) != 0;
    const std::int64_t returned = OutputNumber(RecordBuffer);
    if (!LastReadOk) {
        // No record in use at or above n: the walk is done.
        if (win::GetLastError() == win::ERROR_FILE_NOT_FOUND) return -1;
        // An unreadable record is counted and skipped, the root standing in
        // as a damaged record does.
        const std::int64_t failed = returned >= n ? returned : n;
        if (failed > high) return -1;
        ++unreadable_;
        if (failed == ntfs::sysrecord::Root) table.Add(PlaceholderName(failed), KIND_SYSTEM, failed, failed, TRecordInfo{});
        return failed + 1;
    }
    if (returned < n || returned > high) return -1;
    // The extension records of $MFT point at record 0 with a sequence number:
    // only a reference that is wholly 0 marks a base record.
    const std::uint64_t ref = OutputRecord(RecordBuffer).BaseReference();
    AddWalked(returned, ref == 0 ? returned : ntfs::RecordNumberOf(ref), table);
    return returned + 1;
}

bool TNTFSVolume::AnswersUpward(std::int64_t n) {
    std::vector<std::uint8_t> out(RecordBuffer.size());
    return win::DeviceIoControl(Handle, win::FSCTL_VOLARIX_FILE_RECORD_AT_OR_ABOVE, &n, sizeof n, out.data(),
                                static_cast<win::DWORD>(out.size()), nullptr, nullptr) != 0 ||
           win::GetLastError() != win::ERROR_INVALID_FUNCTION;
}

void TNTFSVolume::AddWalked(std::int64_t n, std::int64_t base, TFileIDs &table) {
    // Every record starts clean: nothing carries over from the one before.
    std::u16string &name = walkName_;
    name.clear();
    TRecordInfo info;
    bool isDirectory = false, isSystem = false;
    if (!ParseWalked(n, base, isDirectory, isSystem, name, info)) {
        name = PlaceholderName(base);
        info = TRecordInfo{};
        isDirectory = false;
    }
    if (n != base) ReadBaseSizes(info.RealSize, info.AllocatedSize, n);
    std::uint8_t kind;
    if (base < ntfs::sysrecord::FirstUser || isSystem) kind = base == ntfs::sysrecord::Extend ? KIND_EXTEND : KIND_SYSTEM;
    else
        kind = isDirectory ? KIND_DIRECTORY : KIND_FILE;
    table.Add(name, kind, n, base, info);
    table.Details.back().Sequence = OutputRecord(RecordBuffer).SequenceNumber();
    // The record is at hand: measure its clusters now rather than reading
    // the whole MFT a second time for them.
    const bool system = kind != KIND_DIRECTORY && kind != KIND_FILE;
    MeasureRecord(table.Items.back().UsedSize, table.Details.back().RunCount, system);
    KeepStreams(base, table);
}

void TNTFSVolume::KeepStreams(std::int64_t base, TFileIDs &table) {
    const ntfs::FileRecord rec = OutputRecord(RecordBuffer);
    if (!LastReadOk || !rec.IsValid()) return;
    ntfs::AttributeWalk attributes = rec.Attributes();
    for (ntfs::Attribute a; attributes.Next(a);) {
        if (a.Type() != ntfs::type::Data || a.NameLength() == 0) continue;
        streamName_.clear();
        ntfs::AppendUnits(a.Name(), streamName_);
        TNamedStream &s = table.AddStream(base, streamName_);
        // A later piece of a non-resident stream: its sizes are the first piece's.
        if (!a.IsNonResident() || a.LowestVcn() == 0) ReadDataSizes(a, s.AllocatedSize, s.RealSize);
        s.AllocatedSize = std::max<std::int64_t>(s.AllocatedSize, 0);
        s.RealSize = std::max<std::int64_t>(s.RealSize, 0);
        s.UsedSize = static_cast<std::int64_t>(MappedClusters(a) * BytesPerCluster);
    }
}

namespace {

void AddNames(const ntfs::FileRecord &rec, std::vector<TFileNameAt> &names) {
    ntfs::AttributeWalk attributes = rec.Attributes();
    for (ntfs::Attribute a; attributes.Next(a);) {
        ntfs::FileName fn;
        if (a.Type() != ntfs::type::FileName || !ntfs::ReadFileName(a, fn) || fn.IsDosName()) continue;
        TFileNameAt &name = names.emplace_back();
        name.ParentID = fn.ParentNumber;
        fn.AppendName(name.Name);
    }
}

} // namespace

std::vector<std::int64_t> TNTFSVolume::ExtensionRecords(const ntfs::FileRecord &rec, std::int64_t base) {
    std::vector<std::int64_t> records;
    ntfs::AttributeWalk attributes = rec.Attributes();
    for (ntfs::Attribute a; attributes.Next(a);) {
        if (a.Type() != ntfs::type::AttributeList) continue;
        // A list that names no attribute of this record belongs to another
        // one (see ApplyExtensionNames): the records that name it as their
        // base stand in, where the source can find them.
        if (const auto list = ReadAttributeList(a);
            list && std::binary_search(list->Segments.begin(), list->Segments.end(), base)) {
            records = list->Segments;
        } else {
            std::int64_t found[kMaxExtensionReads];
            win::DWORD got = 0;
            if (win::DeviceIoControl(Handle, win::FSCTL_VOLARIX_EXTENSION_RECORDS, &base, sizeof base, found,
                                     sizeof found, &got, nullptr))
                records.assign(found, found + got / sizeof found[0]);
        }
        break;
    }
    std::erase(records, base);
    // A file has at most 1024 names; a list naming far more records is damage.
    if (records.size() > static_cast<std::size_t>(kMaxExtensionReads)) records.resize(kMaxExtensionReads);
    return records;
}

bool TNTFSVolume::ReadNames(std::int64_t base, std::vector<TFileNameAt> &names) {
    names.clear();
    const ntfs::FileRecord rec = OutputRecord(parseBuffer_);
    if (ReadRecordInto(parseBuffer_.data(), base) != base || !rec.IsValid() || rec.BaseReference() != 0) return false;
    AddNames(rec, names);
    const ntfs::FileRecord ext = OutputRecord(extBuffer_);
    for (const std::int64_t seg : ExtensionRecords(rec, base))
        if (ReadRecordInto(extBuffer_.data(), seg) == seg && ext.IsValid() &&
            ntfs::RecordNumberOf(ext.BaseReference()) == base)
            AddNames(ext, names);
    return true;
}

std::uint64_t TNTFSVolume::MappedClusters(const ntfs::Attribute &a) const {
    std::uint64_t clusters = 0;
    ntfs::MappingPairsWalk pairs(a.MappingPairs());
    for (ntfs::MappingPair run; pairs.Next(run);)
        if (!run.Sparse && ntfs::ClustersInside(run.Lcn, run.Length, TotalClusters)) clusters += run.Length;
    return clusters;
}

bool TNTFSVolume::ParseWalked(std::int64_t n, std::int64_t base, bool &isDirectory, bool &isSystem,
                              std::u16string &name, TRecordInfo &info) {
    TBaseParses::TParse kept;
    if (n != base && bases_ && bases_->Take(base, kept)) {
        name = kept.Name;
        info = kept.Info;
        isDirectory = kept.IsDirectory;
        isSystem = kept.IsSystem;
        return true;
    }
    std::int32_t listSegments = 0;
    if (!ParseRecord(isDirectory, isSystem, name, info, base, &listSegments)) return false;
    if (n == base && listSegments != 0 && bases_) bases_->Keep(base, {name, info, isDirectory, isSystem, listSegments});
    return true;
}

bool TNTFSVolume::EnumerateFiles(TFileIDs &table, const TPump &processMessages) {
    UnreadableRecords = unreadable_ = 0;
    // Each scan reads the attribute lists afresh, within a budget of its own.
    lists_ = std::make_shared<TAttributeListCache>(ListBudget());
    bases_ = std::make_shared<TBaseParses>();
    ClusterUse = TClusterUse{};
    clusters_.reset();
    if (TotalClusters > 0 && TotalClusters <= kMaxMappedClusters) clusters_ = std::make_shared<TClusterMap>(TotalClusters);
    TWalkEnd end = TWalkEnd::Descending;
    std::int64_t last = -1;
    if (OpenVolume()) last = LastInUseRecord();
    if (last >= 0) {
        // One allocation up front instead of a copy of the whole table per growth step.
        const std::int64_t expected = std::min<std::int64_t>(last + 1, std::int64_t{16} << 20);
        table.Reserve(static_cast<std::size_t>(expected));
        // Up $MFT as it lies on the disk where the source answers so.
        if (!AnswersUpward(0)) {
            end = WalkDown(last, table, processMessages);
        } else if (last + 1 >= ParallelWalkRecords && WalkStretchRecords > 0 && table.Items.empty() &&
                   TWorkers::SecondCore()) {
            end = WalkInParallel(last, table, processMessages);
        } else {
            end = WalkUp(last, table, processMessages);
        }
    }
    const bool complete = Handle != nullptr;
    if (complete && end != TWalkEnd::Stopped && clusters_) ClusterUse = ReadClusterUse();
    clusters_.reset();
    CloseVolume();
    bases_.reset();
    UnreadableRecords = unreadable_;
    if (end == TWalkEnd::Stopped) return false;
    if (end == TWalkEnd::Descending) table.Reverse();
    table.FinishStreams();
    table.StreamsKnown = true;
    table.UsedSizesKnown = complete;
    table.SequencesKnown = true;
    return true;
}

TNTFSVolume::TWalkEnd TNTFSVolume::WalkUp(std::int64_t last, TFileIDs &table, const TPump &processMessages) {
    for (std::int64_t next = 0; next >= 0 && next <= last;) {
        next = WalkStepUp(next, last, table);
        Progress = next >= 0 && last > 0 ? std::min(100.0, static_cast<double>(next) / static_cast<double>(last) * 100.0)
                                         : 100.0;
        if (processMessages && !processMessages()) return TWalkEnd::Stopped;
    }
    return TWalkEnd::Ascending;
}

TNTFSVolume::TWalkEnd TNTFSVolume::WalkDown(std::int64_t last, TFileIDs &table, const TPump &processMessages) {
    std::int64_t next = last + 1;
    do {
        next = WalkStep(next - 1, table);
        Progress = last > 0 ? static_cast<double>(last - next) / static_cast<double>(last) * 100.0 : 100.0;
        if (processMessages && !processMessages()) return TWalkEnd::Stopped;
    } while (next != 0);
    return TWalkEnd::Descending;
}

TNTFSVolume::TNTFSVolume(const TNTFSVolume &shape, TWalkCopy)
    : VolumePath(shape.VolumePath), Drive(shape.Drive), FileSystemName(shape.FileSystemName),
      TotalClusters(shape.TotalClusters), BytesPerCluster(shape.BytesPerCluster),
      BytesPerFileRecord(shape.BytesPerFileRecord), MftValidDataLength(shape.MftValidDataLength),
      clusters_(shape.clusters_), lists_(shape.lists_), bases_(shape.bases_) {
    std::copy(std::begin(shape.ByteMasks), std::end(shape.ByteMasks), ByteMasks);
    EnsureBuffers();
}

namespace {

// A stretch of record numbers walked by one thread into a table of its own,
// joined to the whole table in order once done.
struct TStretch {
    std::int64_t Low = 0, High = 0;
    TFileIDs Part;
    std::atomic<bool> Done{false};
};

} // namespace

// The MFT walk shared between this thread and a second one. A stretch holds
// the in-use records of its numbers in the order one walk up the MFT adds
// them; the whole walk's table is the stretches from the bottom up: so they
// are claimed and joined from the bottom up.
class TNTFSVolume::TParallelWalk {
public:
    TParallelWalk(TNTFSVolume &volume, TNTFSVolume &helper, std::int64_t last, TFileIDs &table,
                  const TPump &processMessages)
        : volume_(volume), helper_(helper), last_(last), table_(table), processMessages_(processMessages),
          count_(static_cast<std::size_t>((last + 1 + volume.WalkStretchRecords - 1) / volume.WalkStretchRecords)),
          stretches_(count_) {
        const std::int64_t size = volume.WalkStretchRecords;
        for (std::size_t k = 0; k < count_; ++k) {
            stretches_[k].Low = static_cast<std::int64_t>(k) * size;
            stretches_[k].High = std::min(last, stretches_[k].Low + size - 1);
        }
        stop_ = workers_.Token();
    }

    TWalkEnd Run() {
        workers_.Start([this](std::stop_token) { WalkOnHelper(); });
        WalkOnThisThread();
        JoinWhileHelperWalks();
        if (pumpStopped_) return TWalkEnd::Stopped;
        // Only a failed second walker requests a stop: its exception comes out here.
        workers_.StopAndJoin();
        JoinDone();
        if (!ShowProgress(last_)) return TWalkEnd::Stopped;
        return TWalkEnd::Ascending;
    }

private:
    // Walks a stretch; false when a stop came first or afterRecord asked for one.
    template <class AfterRecord> bool WalkStretch(TNTFSVolume &walker, TStretch &s, AfterRecord &&afterRecord) {
        TakeSpare(s);
        s.Part.KeepExtras = table_.KeepExtras;
        if (s.Part.Items.capacity() == 0) s.Part.Reserve(static_cast<std::size_t>(s.High - s.Low + 1));
        for (std::int64_t next = s.Low; next >= 0 && next <= s.High;) {
            if (stop_.stop_requested()) return false;
            next = walker.WalkStepUp(next, s.High, s.Part);
            if (!afterRecord(s, next < 0 ? s.High + 1 : next)) return false;
        }
        walked_.fetch_add(s.High - s.Low + 1, std::memory_order_relaxed);
        s.Done.store(true, std::memory_order_release);
        return true;
    }

    // A joined stretch's table goes to the next stretch with its room.
    void TakeSpare(TStretch &s) {
        std::lock_guard<std::mutex> lock(spareLock_);
        if (!spares_.empty()) {
            s.Part = std::move(spares_.back());
            spares_.pop_back();
        }
    }

    void WalkOnHelper() {
        for (std::size_t k; (k = claimed_.fetch_add(1)) < count_;)
            if (!WalkStretch(helper_, stretches_[k], [](TStretch &, std::int64_t) { return true; })) return;
    }

    // This thread shows the progress after every record and joins what is
    // done after every stretch.
    void WalkOnThisThread() {
        for (std::size_t k; !stop_.stop_requested() && (k = claimed_.fetch_add(1)) < count_;) {
            if (!WalkStretch(volume_, stretches_[k], [this](TStretch &s, std::int64_t next) {
                    return ShowProgress(walked_.load(std::memory_order_relaxed) + next - s.Low);
                }))
                break;
            JoinDone();
        }
    }

    // No stretch is left to claim: joins the second walker's stretches as
    // they come, the window kept alive meanwhile.
    void JoinWhileHelperWalks() {
        while (!pumpStopped_ && joined_ < count_ && !stop_.stop_requested()) {
            JoinDone();
            if (joined_ == count_ || !ShowProgress(walked_.load(std::memory_order_relaxed))) break;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    // Joins the stretches done so far, in order, to the whole table.
    void JoinDone() {
        for (; joined_ < count_ && stretches_[joined_].Done.load(std::memory_order_acquire); ++joined_) {
            TFileIDs &part = stretches_[joined_].Part;
            table_.Append(part);
            std::lock_guard<std::mutex> lock(spareLock_);
            spares_.push_back(std::move(part));
        }
    }

    bool ShowProgress(std::int64_t walkedNow) {
        volume_.Progress =
            last_ > 0 ? std::min(100.0, static_cast<double>(walkedNow) / static_cast<double>(last_) * 100.0) : 100.0;
        pumpStopped_ = processMessages_ && !processMessages_();
        return !pumpStopped_;
    }

    TNTFSVolume &volume_;
    TNTFSVolume &helper_;
    const std::int64_t last_;
    TFileIDs &table_;
    const TPump &processMessages_;
    const std::size_t count_;
    std::vector<TStretch> stretches_;
    std::atomic<std::size_t> claimed_{0};
    std::atomic<std::int64_t> walked_{0};
    std::size_t joined_ = 0;
    bool pumpStopped_ = false;
    std::mutex spareLock_;
    std::vector<TFileIDs> spares_;
    std::stop_token stop_;
    // Declared after everything the second walker uses, so that it is
    // stopped and joined before any of it goes.
    TWorkers workers_;
};

TNTFSVolume::TWalkEnd TNTFSVolume::WalkInParallel(std::int64_t last, TFileIDs &table, const TPump &processMessages) {
    // The second walker reads through a handle of its own.
    TNTFSVolume helper(*this, TWalkCopy{});
    if (!helper.OpenVolume()) return WalkUp(last, table, processMessages);
    const TWalkEnd end = TParallelWalk(*this, helper, last, table, processMessages).Run();
    unreadable_ += helper.unreadable_;
    return end;
}

std::int32_t TNTFSVolume::IndexOfID(const TFileIDs &table, std::uint32_t id) {
    const std::int64_t value = static_cast<std::int64_t>(static_cast<std::uint64_t>(id));
    std::int64_t lo = 0, hi = static_cast<std::int64_t>(table.Count()) - 1;
    while (lo <= hi) {
        std::int64_t mid = static_cast<std::int64_t>(static_cast<std::uint32_t>(lo + hi) / 2);
        std::int64_t v = table.Items[static_cast<std::size_t>(mid)].ID;
        if (v == value) return static_cast<std::int32_t>(mid);
        if (v > value) hi = mid - 1;
        else
            lo = mid + 1;
    }
    return -1;
}
