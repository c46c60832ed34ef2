#include "NTFSQuery.h"

#include "platform/Bytes.h"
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

using platform::I64;
using platform::U16;
using platform::U32;
using platform::U64;

constexpr std::uint32_t kStandardInformation = 0x10;
constexpr std::uint32_t kAttributeList = 0x20;
constexpr std::uint32_t kFileName = 0x30;
constexpr std::uint32_t kData = 0x80;
constexpr std::uint32_t kEnd = 0xFFFFFFFF;
constexpr std::uint64_t kRefMask = 0xFFFFFFFFFFFFull;
// On a sound volume a base reference is followed once; this bounds damaged chains.
constexpr int kMaxBaseHops = 4;
// A path of 32767 UTF-16 units has at most this many "\name" components.
constexpr std::size_t kMaxPathDepth = 16384;


bool IsFileRecord(const std::uint8_t *rec, std::uint32_t size) {
    return std::memcmp(rec, "FILE", 4) == 0 && U16(rec + 0x14) < size;
}

// Visits the attributes of a record from the first; stops at the end marker,
// at an attribute too short to be one, and at the record's last byte.
template <class F> void WalkAttributes(const std::uint8_t *rec, std::uint32_t size, F &&visit) {
    std::uint32_t off = U16(rec + 0x14);
    while (off + 8 <= size) {
        std::uint32_t type = U32(rec + off);
        if (type == kEnd) return;
        std::uint32_t len = U32(rec + off + 4) & 0xFFFF;
        if (len < 0x10 || len > size - off) return;
        if (!visit(off, type, len)) return;
        off += len;
    }
}

// The name of a $FILE_NAME value at v, inside the record's bytes.
void ReadFileName(const std::uint8_t *rec, std::uint32_t size, std::uint32_t v, std::u16string &name) {
    name.assign(1, u'\\');
    std::uint32_t count = rec[v + 0x40];
    for (std::uint32_t k = 0; k < count && v + 0x42 + 2 * k + 2 <= size; ++k) {
        char16_t c = static_cast<char16_t>(U16(rec + v + 0x42 + 2 * k));
        if (c == 0) break;
        name.push_back(c);
    }
}

} // namespace

// ---------------------------------------------------------------- TFileIDs

void TFileIDs::Add(std::u16string_view name, std::uint8_t kind, std::int64_t id, std::int64_t baseId, TRecordInfo info) {
    // Filled in place: an entry made on the stack and copied in is read back
    // in wider pieces than it was written, which stalls every store.
    TFileID &e = Items.emplace_back();
    e.ID = id;
    e.BaseID = baseId;
    e.ParentID = info.ParentID;
    e.Kind = kind;
    e.RealSize = info.RealSize;
    e.AllocatedSize = info.AllocatedSize;
    TFileDetails &d = Details.emplace_back();
    d.Flags = info.Flags;
    d.CreationTime = info.CreationTime;
    d.ModificationTime = info.ModificationTime;
    d.AccessTime = info.AccessTime;
    std::size_t len = std::min<std::size_t>(name.size(), 0xFFFF);
    e.NameOffset = static_cast<std::uint32_t>(NameStore.size());
    e.NameLength = static_cast<std::uint16_t>(len);
    NameStore.insert(NameStore.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(len));
}

void TFileIDs::Reserve(std::size_t entries) {
    Items.reserve(Items.size() + entries);
    Details.reserve(Details.size() + entries);
    NameStore.reserve(NameStore.size() + entries * 24);
}

void TFileIDs::Reverse() {
    std::reverse(Items.begin(), Items.end());
    std::reverse(Details.begin(), Details.end());
}

void TFileIDs::AppendReversed(TFileIDs &part) {
    const std::uint32_t shift = static_cast<std::uint32_t>(NameStore.size());
    for (TFileID &e : part.Items) e.NameOffset += shift;
    Items.insert(Items.end(), part.Items.rbegin(), part.Items.rend());
    Details.insert(Details.end(), part.Details.rbegin(), part.Details.rend());
    NameStore.insert(NameStore.end(), part.NameStore.begin(), part.NameStore.end());
    part.Items.clear();
    part.Details.clear();
    part.NameStore.clear();
}

std::int32_t TFileIDs::FindIndex(std::int32_t id) const {
    const std::int64_t value = id;
    std::int32_t lo = 0, hi = Count() - 1;
    if (hi < 0) return -1;
    if (Items[static_cast<std::size_t>(hi)].ID == value) return hi;
    while (hi >= lo) {
        std::int32_t mid = lo + static_cast<std::int32_t>(static_cast<std::uint32_t>(hi - lo) / 2);
        std::int64_t v = Items[static_cast<std::size_t>(mid)].ID;
        if (v < value) lo = mid + 1;
        else if (v == value) return mid;
        else hi = mid - 1;
    }
    return -1;
}

void TFileIDs::BuildPaths() {
    // An index by record number answers what a search of the table would,
    // a million times faster.
    const std::vector<std::int32_t> indexOf = IndexByAscendingID(Items);
    const std::int64_t top = static_cast<std::int64_t>(indexOf.size()) - 1;
    for (TFileID &e : Items) {
        if (e.ParentID == 5) {
            e.PathParent = -1;
            continue;
        }
        const std::int32_t id = static_cast<std::int32_t>(static_cast<std::uint32_t>(e.ParentID));
        if (indexOf.empty()) e.PathParent = FindIndex(id);
        else e.PathParent = id >= 0 && id <= top ? indexOf[static_cast<std::size_t>(id)] : -1;
    }
    PathsBuilt = true;
    folderSlot_.clear();
    folderSpans_.clear();
    folderText_.clear();
    parentSlotsSet_ = false;
}

void TFileIDs::TrimNames() { NamesTrimmed = true; }

std::u16string_view TFileIDs::Name(std::int32_t i) const {
    std::u16string_view n = RawName(i);
    if (NamesTrimmed && n.size() > 1) n.remove_prefix(1);
    return n;
}

bool TFileIDs::PathChain(std::int32_t i, std::vector<std::int32_t> &chain) const {
    auto up = [&](std::int32_t k) { return Items[static_cast<std::size_t>(k)].PathParent; };
    chain.clear();
    chain.push_back(i);
    // Most chains are short: walk them checking for a repeat as they grow.
    constexpr std::size_t kShort = 64;
    std::int32_t cur = i;
    while (chain.size() < kShort) {
        std::int32_t p = up(cur);
        // A damaged volume may loop: the chain stops where it would repeat.
        if (p < 0 || std::find(chain.begin(), chain.end(), p) != chain.end()) {
            std::reverse(chain.begin(), chain.end());
            return p < 0;
        }
        chain.push_back(p);
        cur = p;
    }
    // A long chain: count the entries up to the top or the first repeat in
    // linear time (tortoise and hare), so a crafted deep chain is not quadratic.
    std::size_t count = 0, steps = 0;
    std::int32_t slow = i, fast = i;
    bool loops = false;
    // Without a meeting after that many steps the chain is deeper than any
    // path can be, loop or not.
    for (; steps < kMaxPathDepth; ++steps) {
        fast = up(fast);
        if (fast < 0) break;
        fast = up(fast);
        if (fast < 0) break;
        slow = up(slow);
        if (slow == fast) {
            loops = true;
            break;
        }
    }
    if (steps == kMaxPathDepth) {
        count = kMaxPathDepth;
    } else if (loops) {
        std::size_t start = 0, length = 1;
        for (slow = i; slow != fast; slow = up(slow), fast = up(fast)) ++start;
        for (fast = up(slow); fast != slow; fast = up(fast)) ++length;
        count = start + length;
    } else {
        for (cur = i; cur >= 0 && count <= kMaxPathDepth; cur = up(cur)) ++count;
    }
    // NTFS paths hold at most 32767 UTF-16 units: a deeper chain is damage and
    // is cut where a path must end.
    count = std::min(count, kMaxPathDepth);
    chain.clear();
    for (cur = i; chain.size() < count; cur = up(cur)) chain.push_back(cur);
    std::reverse(chain.begin(), chain.end());
    return !loops && steps < kMaxPathDepth;
}

std::u16string TFileIDs::Path(std::int32_t i) const {
    std::u16string out;
    if (!PathsBuilt) return out;
    std::vector<std::int32_t> chain;
    PathChain(i, chain);
    for (std::int32_t k : chain) out.append(RawName(k));
    return out;
}

bool TFileIDs::CachedFolderPath(std::int32_t i, std::string_view &text) const {
    if (folderSlot_.size() != Items.size()) {
        folderSlot_.assign(Items.size(), 0);
        folderSpans_.clear();
        folderText_.clear();
        parentSlotsSet_ = false;
    }
    if (folderSlot_[static_cast<std::size_t>(i)] == 0) {
        // A folder's path is its parent's with its own name added, when the
        // parent's path can stand for a prefix: up to the first folder known
        // or the top, then down again making each path from the one above.
        // A chain that comes back to itself loops: no prefix anywhere on it.
        constexpr std::int32_t kOnTheWay = -1;
        std::vector<std::int32_t> pending;
        std::int32_t cur = i, above = -1;
        bool loops = false;
        for (;;) {
            pending.push_back(cur);
            folderSlot_[static_cast<std::size_t>(cur)] = kOnTheWay;
            const std::int32_t p = Items[static_cast<std::size_t>(cur)].PathParent;
            if (p < 0) break;
            const std::int32_t known = folderSlot_[static_cast<std::size_t>(p)];
            if (known == kOnTheWay) {
                loops = true;
                break;
            }
            if (known != 0) {
                above = p;
                break;
            }
            cur = p;
        }
        std::int32_t aboveSlot = above < 0 ? 0 : folderSlot_[static_cast<std::size_t>(above)];
        for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
            std::int32_t &slot = folderSlot_[static_cast<std::size_t>(*it)];
            const std::uint32_t depth = aboveSlot >= 2 ? folderSpans_[static_cast<std::size_t>(aboveSlot - 2)].Depth + 1 : 1;
            // A path of more names than any NTFS path holds is cut, so it is
            // no prefix either.
            if (loops || aboveSlot == 1 || depth + 1 > kMaxPathDepth) {
                slot = 1;
            } else {
                const std::size_t at = folderText_.size();
                if (aboveSlot >= 2) {
                    const TSpan span = folderSpans_[static_cast<std::size_t>(aboveSlot - 2)];
                    folderText_.append(folderText_, span.Offset, span.Length);
                }
                platform::AppendUtf8(RawName(*it), folderText_);
                folderSpans_.push_back({at, static_cast<std::uint32_t>(folderText_.size() - at), depth});
                slot = static_cast<std::int32_t>(folderSpans_.size()) + 1;
            }
            aboveSlot = slot;
        }
    }
    const std::int32_t slot = folderSlot_[static_cast<std::size_t>(i)];
    if (slot < 2) return false;
    text = FolderText(slot);
    return true;
}

void TFileIDs::PrepareFolderPaths() const {
    if (!PathsBuilt || (parentSlotsSet_ && folderSlot_.size() == Items.size())) return;
    std::string_view text;
    for (std::size_t i = 0; i < Items.size(); ++i) {
        const TFileID &e = Items[i];
        e.ParentPathSlot = 1;
        if (e.PathParent >= 0 && static_cast<std::size_t>(e.PathParent) != i && CachedFolderPath(e.PathParent, text))
            e.ParentPathSlot = folderSlot_[static_cast<std::size_t>(e.PathParent)];
    }
    parentSlotsSet_ = true;
}

void TFileIDs::PrefetchPath(std::int32_t i, int stage) const {
    const std::size_t k = static_cast<std::size_t>(i);
    if (k >= Items.size()) return;
    if (stage == 0) {
        __builtin_prefetch(&Items[k]);
        return;
    }
    const TFileID &e = Items[k];
    const bool slotted = parentSlotsSet_ && e.ParentPathSlot >= 2;
    if (stage == 1) {
        if (e.NameOffset < NameStore.size()) __builtin_prefetch(NameStore.data() + e.NameOffset);
        if (slotted) __builtin_prefetch(&folderSpans_[static_cast<std::size_t>(e.ParentPathSlot - 2)]);
        return;
    }
    if (slotted) {
        const std::string_view text = FolderText(e.ParentPathSlot);
        __builtin_prefetch(text.data());
        if (!text.empty()) __builtin_prefetch(text.data() + text.size() - 1);
    }
}

void TFileIDs::AppendPathUtf8(std::int32_t i, std::string &out) const {
    if (!PathsBuilt) return;
    const TFileID &e = Items[static_cast<std::size_t>(i)];
    std::string_view prefix;
    bool cached;
    if (parentSlotsSet_ && folderSlot_.size() == Items.size()) {
        // Prepared: the parent's path is known or known not to be cacheable.
        cached = e.ParentPathSlot >= 2;
        if (cached) prefix = FolderText(e.ParentPathSlot);
    } else {
        cached = e.PathParent >= 0 && e.PathParent != i && CachedFolderPath(e.PathParent, prefix);
    }
    if (cached) {
        out.append(prefix);
        platform::AppendUtf8(RawName(i), out);
        return;
    }
    thread_local std::vector<std::int32_t> chain;
    PathChain(i, chain);
    for (std::int32_t c : chain) platform::AppendUtf8(RawName(c), out);
}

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
    RecordBuffer.assign(12 + rs, 0);
    parseBuffer_.assign(rs + 15, 0);
    sizesBuffer_.assign(rs + 15, 0);
    extBuffer_.assign(rs + 15, 0);
}

void TNTFSVolume::ReadVolumeInformation() {
    char label[512] = {}, fs[512] = {};
    win::DWORD serial = 0, maxLen = 0, flags = 0;
    if (!win::GetVolumeInformationA((Drive + "\\").c_str(), label, sizeof label, &serial, &maxLen, &flags, fs, sizeof fs))
        return;
    FileSystemName = std::string(fs, strnlen(fs, sizeof fs));
}

void TNTFSVolume::ReadNTFSVolumeData() {
    if (VolumePath.empty()) return;
    win::HANDLE h = win::CreateFileA(VolumePath.c_str(), win::GENERIC_READ, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE,
                                     nullptr, win::OPEN_EXISTING, 0, nullptr);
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
    win::HANDLE h = win::CreateFileA(VolumePath.c_str(), win::GENERIC_READ, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE,
                                     nullptr, win::OPEN_EXISTING, 0, nullptr);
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
    LastReadOk = win::DeviceIoControl(Handle, win::FSCTL_GET_NTFS_FILE_RECORD, &n, sizeof n, RecordBuffer.data(),
                                      static_cast<win::DWORD>(RecordBuffer.size()), &got, nullptr) != 0;
    return LastReadOk ? I64(RecordBuffer.data()) : 0;
}

std::int64_t TNTFSVolume::ReadRecordInto(std::uint8_t *buffer, std::int64_t n) {
    win::DWORD got = 0;
    if (!win::DeviceIoControl(Handle, win::FSCTL_GET_NTFS_FILE_RECORD, &n, sizeof n, buffer, BytesPerFileRecord + 15,
                              &got, nullptr))
        return -1;
    return I64(buffer);
}

std::int64_t TNTFSVolume::GetFileRecord(std::uint8_t *destination, std::int64_t n) {
    if (TotalClusters == 0 || VolumePath.empty() || FileSystemName != "NTFS") return -1;
    win::HANDLE h = win::CreateFileA(VolumePath.c_str(), win::GENERIC_READ, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE,
                                     nullptr, win::OPEN_EXISTING, 0, nullptr);
    if (h == win::INVALID_HANDLE_VALUE) return -1;
    std::int64_t result = -1;
    std::vector<std::uint8_t> out(BytesPerFileRecord + 15);
    win::DWORD got = 0;
    if (win::DeviceIoControl(h, win::FSCTL_GET_NTFS_FILE_RECORD, &n, sizeof n, out.data(),
                             static_cast<win::DWORD>(out.size()), &got, nullptr)) {
        std::memcpy(destination, out.data() + 12, BytesPerFileRecord);
        result = I64(out.data());
    } else {
        win::MessageBoxA(nullptr, std::to_string(win::GetLastError()).c_str(), "error", win::MB_OK);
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

std::int64_t TNTFSVolume::ReadBaseReference(std::int64_t n, std::int64_t &base) {
    std::int64_t r = ReadRecord(n);
    // The extension records of $MFT point at record 0 with a sequence number:
    // only a reference that is wholly 0 marks a base record.
    std::uint64_t ref = U64(RecordBuffer.data() + 12 + 0x20);
    base = ref == 0 ? n : static_cast<std::int64_t>(ref & kRefMask);
    return r;
}

bool TNTFSVolume::ReadAttributeListBytes(const std::uint8_t *a, std::uint32_t len, std::vector<std::uint8_t> &out) {
    out.clear();
    if (a[8] == 0) {
        std::uint32_t vlen = U32(a + 0x10);
        std::uint16_t voff = U16(a + 0x14);
        if (voff > len || vlen > len - voff) return false;
        out.assign(a + voff, a + voff + vlen);
        return true;
    }
    if (len < 0x40 || !Handle || BytesPerCluster == 0) return false;
    std::uint64_t size = U64(a + 0x30);
    if (size > 256 * 1024) return false; // far beyond any real attribute list
    out.assign(static_cast<std::size_t>(size), 0);
    std::uint32_t p = U16(a + 0x20);
    std::uint64_t vcn = 0, lcn = 0;
    while (p < len && a[p] != 0) {
        unsigned ls = a[p] & 0x0F, os = a[p] >> 4;
        if (ls > 8 || os > 8 || p + 1 + ls + os > len) return false;
        std::uint64_t length = 0, delta = 0;
        for (unsigned i = 0; i < ls; ++i) length |= static_cast<std::uint64_t>(a[p + 1 + i]) << (8 * i);
        for (unsigned i = 0; i < os; ++i) delta |= static_cast<std::uint64_t>(a[p + 1 + ls + i]) << (8 * i);
        if (os > 0 && os < 8 && ((delta >> (8 * os - 1)) & 1)) delta |= ~0ull << (8 * os);
        std::uint64_t start = vcn * BytesPerCluster;
        if (os > 0) {
            lcn += delta;
            if (start < size) {
                std::uint64_t n = std::min<std::uint64_t>(length * BytesPerCluster, size - start);
                win::DWORD got = 0;
                if (!win::SetFilePointerEx(Handle, static_cast<std::int64_t>(lcn * BytesPerCluster), nullptr, 0) ||
                    !win::ReadFile(Handle, out.data() + start, static_cast<win::DWORD>(n), &got, nullptr) || got != n)
                    return false;
            }
        }
        vcn += length;
        if (vcn * BytesPerCluster >= size) break;
        p += 1 + ls + os;
    }
    return true;
}

// Names and standard information that moved from a base record into its
// extension records, found through the base record's attribute list.
void TNTFSVolume::ApplyExtensionNames(const std::uint8_t *base, std::int64_t baseNumber, bool &nonDosSeen,
                                      bool &siSeen, std::u16string &name, std::u16string &dosName, TRecordInfo &info) {
    const std::uint32_t rs = BytesPerFileRecord;
    std::vector<std::uint8_t> list;
    WalkAttributes(base, rs, [&](std::uint32_t off, std::uint32_t type, std::uint32_t len) {
        if (type != kAttributeList) return true;
        ReadAttributeListBytes(base + off, len, list);
        return false;
    });
    const bool wantNames = !nonDosSeen, wantSi = !siSeen;
    std::int64_t loaded = -1;
    std::uint8_t *ext = extBuffer_.data() + 12;
    // A file has at most 1024 names; a list asking for far more reads is damage.
    int reads = 0;
    constexpr int kMaxReads = 2048;
    for (std::size_t off = 0; off + 0x1A <= list.size();) {
        const std::uint8_t *e = list.data() + off;
        std::uint16_t elen = U16(e + 4);
        if (elen < 0x1A || off + elen > list.size()) break;
        off += elen;
        std::uint32_t type = U32(e);
        if (!((type == kFileName && wantNames) || (type == kStandardInformation && wantSi))) continue;
        auto seg = static_cast<std::int64_t>(U64(e + 0x10) & kRefMask);
        if (seg == baseNumber) continue;
        std::uint16_t instance = U16(e + 0x18);
        if (seg != loaded) {
            loaded = -1;
            if (++reads > kMaxReads) break;
            if (ReadRecordInto(extBuffer_.data(), seg) != seg || !IsFileRecord(ext, rs) ||
                static_cast<std::int64_t>(U64(ext + 0x20) & kRefMask) != baseNumber)
                continue;
            loaded = seg;
        }
        WalkAttributes(ext, rs, [&](std::uint32_t a, std::uint32_t t, std::uint32_t) {
            if (t != type || U16(ext + a + 0x0E) != instance) return true;
            std::uint32_t v = a + 0x18;
            if (t == kStandardInformation && v + 0x24 <= rs) {
                siSeen = true;
                info.CreationTime = I64(ext + v);
                info.ModificationTime = I64(ext + v + 0x08);
                info.AccessTime = I64(ext + v + 0x18);
                info.Flags |= U32(ext + v + 0x20);
            } else if (t == kFileName && v + 0x42 <= rs) {
                info.ParentID = static_cast<std::int64_t>(U64(ext + v) & kRefMask);
                info.Flags |= U32(ext + v + 0x38);
                if (ext[v + 0x41] != 2) {
                    nonDosSeen = true;
                    ReadFileName(ext, rs, v, name);
                } else {
                    ReadFileName(ext, rs, v, dosName);
                }
            }
            return false;
        });
    }
}

bool TNTFSVolume::ParseRecord(bool &isDirectory, bool &isSystem, std::u16string &name, TRecordInfo &info,
                              std::int64_t number) {
    info.Flags = 0;
    const std::uint32_t rs = BytesPerFileRecord;
    std::int64_t m = number;
    const std::uint8_t *rec = parseBuffer_.data() + 12;
    for (int hops = 0;; ++hops) {
        // The walk has just read the record it asks about: no second read.
        if (LastReadOk && I64(RecordBuffer.data()) == m) {
            rec = RecordBuffer.data() + 12;
            if (!IsFileRecord(rec, rs)) return false;
        } else {
            rec = parseBuffer_.data() + 12;
            // A number that is not in use answers with a lower record: that
            // is not the base record asked for.
            if (ReadRecordInto(parseBuffer_.data(), m) != m || !IsFileRecord(rec, rs)) return false;
        }
        std::uint64_t ref = U64(rec + 0x20);
        if (ref == 0) break;
        if (hops == kMaxBaseHops) return false;
        m = static_cast<std::int64_t>(ref & kRefMask);
    }
    isDirectory = (U16(rec + 0x16) & 0x0002) != 0;
    isSystem = isSystem || (m < 16 && m != 5);
    info.ParentID = 5;
    bool nameSeen = false, nonDosSeen = false, dataSeen = false, siSeen = false, hasList = false;
    std::u16string dosName;
    WalkAttributes(rec, rs, [&](std::uint32_t off, std::uint32_t type, std::uint32_t) {
        const std::uint32_t v = off + 0x18;
        switch (type) {
        case kStandardInformation:
            if (v + 0x24 > rs) break;
            siSeen = true;
            info.CreationTime = I64(rec + v);
            info.ModificationTime = I64(rec + v + 0x08);
            info.AccessTime = I64(rec + v + 0x18);
            info.Flags |= U32(rec + v + 0x20);
            break;
        case kAttributeList: hasList = true; break;
        case kFileName:
            if (v + 0x42 > rs) break;
            nameSeen = true;
            info.AllocatedSize = I64(rec + v + 0x28);
            info.RealSize = I64(rec + v + 0x30);
            info.ParentID = static_cast<std::int64_t>(U64(rec + v) & kRefMask);
            info.Flags |= U32(rec + v + 0x38);
            if (rec[v + 0x41] != 2) {
                nonDosSeen = true;
                ReadFileName(rec, rs, v, name);
            } else {
                ReadFileName(rec, rs, v, dosName);
            }
            break;
        case kData:
            if (dataSeen) break;
            if (rec[off + 8] == 1) {
                if (off + 0x38 > rs) break;
                info.AllocatedSize = I64(rec + off + 0x28);
                info.RealSize = I64(rec + off + 0x30);
            } else {
                info.AllocatedSize = info.RealSize = U32(rec + off + 0x10);
            }
            dataSeen = true;
            break;
        default: break;
        }
        return true;
    });
    if (hasList && (!nonDosSeen || !siSeen)) {
        ApplyExtensionNames(rec, m, nonDosSeen, siSeen, name, dosName, info);
        nameSeen = nameSeen || nonDosSeen || !dosName.empty();
    }
    if (!dataSeen) info.AllocatedSize = info.RealSize = 0;
    if (!nameSeen) name = u"\\$### ID=" + platform::FromUtf8(std::to_string(number)) + u" ###";
    else if (!nonDosSeen && !dosName.empty()) name = dosName; // only a short name: better than none
    return true;
}

void TNTFSVolume::ReadBaseSizes(std::int64_t &realSize, std::int64_t &allocatedSize, std::int64_t n) {
    // An extension record counts only the data it holds itself, so a file is
    // never added to its folder twice.
    realSize = allocatedSize = 0;
    const std::uint32_t rs = BytesPerFileRecord;
    std::uint8_t *rec = sizesBuffer_.data() + 12;
    if (ReadRecordInto(sizesBuffer_.data(), n) != n || !IsFileRecord(rec, rs)) return;
    WalkAttributes(rec, rs, [&](std::uint32_t off, std::uint32_t type, std::uint32_t) {
        if (type != kData) return true;
        if (rec[off + 8] == 0) {
            realSize = allocatedSize = U32(rec + off + 0x10);
        } else if (off + 0x38 <= rs && U64(rec + off + 0x10) == 0) {
            allocatedSize = I64(rec + off + 0x28);
            realSize = I64(rec + off + 0x30);
        }
        return false;
    });
}

void TNTFSVolume::LoadAttributes(TAttributes &list, std::int64_t n) {
    list.Clear();
    ListAttributes(list, n);
}

void TNTFSVolume::ListAttributes(TAttributes &list, std::int64_t n) {
    ReadRecord(n);
    const std::uint8_t *rec = RecordBuffer.data() + 12;
    if (!LastReadOk || !IsFileRecord(rec, BytesPerFileRecord)) return;
    WalkAttributes(rec, BytesPerFileRecord, [&](std::uint32_t off, std::uint32_t type, std::uint32_t) {
        list.Add(type, rec[off + 8] == 0);
        return true;
    });
}

namespace {

// Decodes the mapping pairs of the non-resident attribute at off, inside the record.
template <class F>
void WalkRuns(const std::uint8_t *rec, std::uint32_t off, std::uint32_t len, const std::uint64_t *masks, F &&onRun) {
    if (len < 0x22) return;
    std::uint32_t p = off + U16(rec + off + 0x20);
    const std::uint32_t end = off + len;
    std::int64_t lcn = 0;
    while (p < end && rec[p] != 0) {
        unsigned l = rec[p] & 0x0F, o = rec[p] >> 4;
        // Fields longer than 8 bytes do not exist on NTFS: the list ends there.
        if (l > 8 || o > 8 || p + 1 + l + o > end) return;
        std::uint64_t length = 0, offset = 0;
        for (unsigned i = 0; i < l; ++i) length |= static_cast<std::uint64_t>(rec[p + 1 + i]) << (8 * i);
        for (unsigned i = 0; i < o; ++i) offset |= static_cast<std::uint64_t>(rec[p + 1 + l + i]) << (8 * i);
        if (o > 0 && (offset & (std::uint64_t{0x80} << (8 * (o - 1))))) offset |= ~masks[o];
        lcn = static_cast<std::int64_t>(static_cast<std::uint64_t>(lcn) + offset);
        onRun(o == 0, static_cast<std::int64_t>(length), lcn);
        p += 1 + l + o;
    }
}

} // namespace

void TNTFSVolume::DecodeDataRuns(std::uint8_t k, TDataRuns &runs, std::int64_t n) {
    ReadRecord(n);
    runs.Clear();
    const std::uint8_t *rec = RecordBuffer.data() + 12;
    if (!LastReadOk || !IsFileRecord(rec, BytesPerFileRecord)) return;
    unsigned counter = 0;
    WalkAttributes(rec, BytesPerFileRecord, [&](std::uint32_t off, std::uint32_t, std::uint32_t len) {
        if (counter++ != k) return true;
        if (rec[off + 8] != 0)
            WalkRuns(rec, off, len, ByteMasks,
                     [&](bool sparse, std::int64_t length, std::int64_t lcn) { runs.Add(sparse, length, lcn); });
        return false;
    });
}

void TNTFSVolume::UsedSizeOfRecord(std::int64_t &usedSize, std::int32_t &runCount) const {
    std::uint64_t sum = 0;
    std::int32_t count = 0;
    const std::uint32_t rs = BytesPerFileRecord;
    const std::uint8_t *rec = RecordBuffer.data() + 12;
    if (LastReadOk && IsFileRecord(rec, rs)) {
        WalkAttributes(rec, rs, [&](std::uint32_t off, std::uint32_t, std::uint32_t len) {
            if (rec[off + 8] != 0)
                WalkRuns(rec, off, len, ByteMasks, [&](bool sparse, std::int64_t length, std::int64_t) {
                    if (sparse) return;
                    sum += static_cast<std::uint64_t>(length);
                    ++count;
                });
            return true;
        });
    }
    usedSize = static_cast<std::int64_t>(sum * static_cast<std::uint64_t>(BytesPerCluster));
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

std::int64_t TNTFSVolume::WalkStep(std::int64_t n, TFileIDs &table) {
    std::int64_t base = 0;
    const std::int64_t returned = ReadBaseReference(n, base);
    // An unreadable number is skipped; the walk goes on below it.
    if (!LastReadOk || returned > n || returned < 0) return n;
    // A number not in use answers with the in-use record below it.
    if (returned != n) return returned + 1;
    // Every record starts clean: nothing carries over from the one before.
    std::u16string &name = walkName_;
    name.clear();
    TRecordInfo info;
    bool isDirectory = false, isSystem = false;
    if (!ParseRecord(isDirectory, isSystem, name, info, base)) {
        name = u"\\$### ID=" + platform::FromUtf8(std::to_string(base)) + u" ###";
        info = TRecordInfo{};
        isDirectory = false;
    }
    if (n != base) ReadBaseSizes(info.RealSize, info.AllocatedSize, n);
    std::uint8_t kind;
    if (base < 16 || isSystem) kind = base == 11 ? KIND_EXTEND : KIND_SYSTEM;
    else kind = isDirectory ? KIND_DIRECTORY : KIND_FILE;
    table.Add(name, kind, n, base, info);
    // The record is at hand: measure its clusters now rather than reading
    // the whole MFT a second time for them.
    UsedSizeOfRecord(table.Items.back().UsedSize, table.Details.back().RunCount);
    return n;
}

bool TNTFSVolume::EnumerateFiles(TFileIDs &table, const TPump &processMessages) {
    std::int64_t last = QueryLastRecordNumber();
    // The last record may be unreadable on a damaged volume: the walk then
    // starts where $MFT ends and skips what cannot be read.
    if (last < 0) last = LastRecordNumber();
    TWalkEnd end = TWalkEnd::Descending;
    if (OpenVolume() && last >= 0) {
        // One allocation up front instead of a copy of the whole table per growth step.
        const std::int64_t expected = std::min<std::int64_t>(last + 1, std::int64_t{16} << 20);
        table.Reserve(static_cast<std::size_t>(expected));
        if (last + 1 >= ParallelWalkRecords && WalkStretchRecords > 0 && table.Items.empty() && TWorkers::SecondCore()) {
            end = WalkInParallel(last, table, processMessages);
        } else {
            end = WalkDown(last, table, processMessages);
        }
    }
    if (end == TWalkEnd::Stopped) return false;
    const bool complete = Handle != nullptr;
    CloseVolume();
    if (end == TWalkEnd::Descending) table.Reverse();
    table.UsedSizesKnown = complete;
    return true;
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
      BytesPerFileRecord(shape.BytesPerFileRecord), MftValidDataLength(shape.MftValidDataLength) {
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

TNTFSVolume::TWalkEnd TNTFSVolume::WalkInParallel(std::int64_t last, TFileIDs &table, const TPump &processMessages) {
    // The second walker reads through a handle of its own.
    TNTFSVolume helper(*this, TWalkCopy{});
    if (!helper.OpenVolume()) return WalkDown(last, table, processMessages);
    // A stretch holds the in-use records of its numbers in the order one
    // walk down the MFT adds them; the whole walk's table, turned round as
    // the walk's end does, is the stretches from the bottom up, each turned
    // round: so they are walked and joined from the bottom up.
    const std::int64_t size = WalkStretchRecords;
    const std::size_t count = static_cast<std::size_t>((last + 1 + size - 1) / size);
    std::vector<TStretch> stretches(count);
    for (std::size_t k = 0; k < count; ++k) {
        stretches[k].Low = static_cast<std::int64_t>(k) * size;
        stretches[k].High = std::min(last, stretches[k].Low + size - 1);
    }
    std::atomic<std::size_t> claimed{0};
    std::atomic<std::int64_t> walked{0};
    // Tables of joined stretches are handed to the next ones with their room.
    std::mutex spareLock;
    std::vector<TFileIDs> spares;
    // Declared after everything the second walker uses, so that it is
    // stopped and joined before any of it goes.
    TWorkers workers;
    const std::stop_token stop = workers.Token();
    // Walks a stretch; false when a stop came first or afterRecord asked for one.
    auto walkStretch = [&](TNTFSVolume &walker, TStretch &s, auto &&afterRecord) {
        {
            std::lock_guard<std::mutex> lock(spareLock);
            if (!spares.empty()) {
                s.Part = std::move(spares.back());
                spares.pop_back();
            }
        }
        if (s.Part.Items.capacity() == 0) s.Part.Reserve(static_cast<std::size_t>(s.High - s.Low + 1));
        std::int64_t next = s.High + 1;
        while (next > s.Low) {
            if (stop.stop_requested()) return false;
            next = walker.WalkStep(next - 1, s.Part);
            if (!afterRecord(s, next)) return false;
        }
        walked.fetch_add(s.High - s.Low + 1, std::memory_order_relaxed);
        s.Done.store(true, std::memory_order_release);
        return true;
    };
    workers.Start([&](std::stop_token) {
        for (std::size_t k; (k = claimed.fetch_add(1)) < count;)
            if (!walkStretch(helper, stretches[k], [](TStretch &, std::int64_t) { return true; })) return;
    });

    std::size_t joined = 0;
    auto joinDone = [&] {
        for (; joined < count && stretches[joined].Done.load(std::memory_order_acquire); ++joined) {
            TFileIDs &part = stretches[joined].Part;
            table.AppendReversed(part);
            std::lock_guard<std::mutex> lock(spareLock);
            spares.push_back(std::move(part));
        }
    };
    bool pumpStopped = false;
    auto showProgress = [&](std::int64_t walkedNow) {
        Progress = last > 0 ? std::min(100.0, static_cast<double>(walkedNow) / static_cast<double>(last) * 100.0) : 100.0;
        pumpStopped = processMessages && !processMessages();
        return !pumpStopped;
    };
    for (std::size_t k; !stop.stop_requested() && (k = claimed.fetch_add(1)) < count;) {
        if (!walkStretch(*this, stretches[k], [&](TStretch &s, std::int64_t next) {
                return showProgress(walked.load(std::memory_order_relaxed) + s.High + 1 - next);
            }))
            break;
        joinDone();
    }
    while (!pumpStopped && joined < count && !stop.stop_requested()) {
        joinDone();
        if (joined == count || !showProgress(walked.load(std::memory_order_relaxed))) break;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    if (pumpStopped) return TWalkEnd::Stopped;
    // Only a failed second walker requests a stop: its exception comes out here.
    workers.StopAndJoin();
    joinDone();
    if (!showProgress(last)) return TWalkEnd::Stopped;
    return TWalkEnd::Ascending;
}

std::int32_t TNTFSVolume::IndexOfID(const TFileIDs &table, std::uint32_t id) const {
    const std::int64_t value = static_cast<std::int64_t>(static_cast<std::uint64_t>(id));
    std::int64_t lo = 0, hi = static_cast<std::int64_t>(table.Count()) - 1;
    while (lo <= hi) {
        std::int64_t mid = static_cast<std::int64_t>(static_cast<std::uint32_t>(lo + hi) / 2);
        std::int64_t v = table.Items[static_cast<std::size_t>(mid)].ID;
        if (v == value) return static_cast<std::int32_t>(mid);
        if (v > value) hi = mid - 1;
        else lo = mid + 1;
    }
    return -1;
}
