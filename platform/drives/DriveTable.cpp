/*
 * Keeps one process-wide table of drives by letter and opens their NTFS images on demand.
 * AddSource reads a source's partition table and gives letters to the volumes it picks; discovered
 * volumes and live Windows drives have their own ways in. Lookups return copies of Drive, so a
 * caller works on a snapshot while the table may change. ImageOf goes from such a copy through
 * SourceOf to OpenImage and keeps the outcome, good or bad, in a slot per letter. The table and
 * the slot map share g_mutex; a slot's own lock is taken after g_mutex is released.
 */
#include "platform/drives/DriveTable.h"
#include "platform/sources/SavedScanKind.h"

#include "platform/drives/LiveVolume.h"

#include "ntfs/Partitions.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

namespace platform {

namespace {

// Guards g_drives and g_images. It is not recursive: the helpers that expect it held must not call
// FindDrive() or another function that takes it.
std::mutex g_mutex;
std::vector<Drive> g_drives;

// The image reader of a drive, opened once for the source it was opened on.
struct ImageSlot {
    std::mutex Lock; // held while the image is opened
    // Null for a drive that keeps no source; such a slot is not replaced for a change of source.
    std::shared_ptr<ByteSource> Source;
    // Set after a failure too, so the stored error is repeated without opening the image again
    // until the slot is dropped.
    bool Tried = false;
    std::shared_ptr<const NtfsImage> Image;
    std::string Error;
};
// Shared, so that a slot erased here stays alive for a thread still opening its image.
std::map<char, std::shared_ptr<ImageSlot>> g_images; // by letter, under g_mutex
// Used for a bare $MFT, which is opened without a boot sector to take the cluster size from.
std::atomic<std::uint32_t> g_bareMftClusterSize{4096};

constexpr std::size_t kSector = 512;

ntfs::Bytes MbrEntry(ntfs::Bytes s, int i) {
    return s.Sub(ntfs::mbr::Entries + ntfs::mbr::EntrySize * static_cast<std::size_t>(i), ntfs::mbr::EntrySize);
}

void ReadMbr(const ByteSource &src, std::vector<PartitionInfo> &out, ntfs::Bytes mbrSector) {
    namespace m = ntfs::mbr;
    int number = 1;
    std::uint64_t extBase = 0;
    // An empty or extended slot still uses up its number: entries in the first and third slots
    // become partitions 1 and 3.
    for (int i = 0; i < 4; ++i, ++number) {
        const ntfs::Bytes e = MbrEntry(mbrSector, i);
        const std::uint8_t type = e.U8(m::Type);
        const std::uint64_t lba = e.U32(m::FirstSector), count = e.U32(m::SectorCount);
        if (type == 0 || count == 0) continue;
        if (m::IsExtendedType(type)) {
            // The first extended partition found is the one whose chain is followed.
            if (!extBase) extBase = lba;
            continue;
        }
        out.push_back({number, lba * kSector, count * kSector});
    }
    // Logical partitions: a chain of extended boot records, numbered from 5.
    number = 5;
    std::uint64_t ebr = extBase;
    // Zero means that there is no extended partition. The guard ends a chain after 128 records.
    for (int guard = 0; ebr && guard < 128; ++guard) {
        std::uint8_t raw[kSector];
        const ntfs::Bytes s(raw, sizeof raw);
        if (!src.Read(ebr * kSector, raw, sizeof raw) || !ntfs::HasEndMarker(s)) break;
        // The first entry is the logical partition, counted from this record; the second is the
        // link to the next record, counted from the start of the extended partition. With extBase
        // 2048 and a record at 5000, a first entry of 63 gives sector 5063, and a link of 8000
        // leads to 10048.
        const ntfs::Bytes e = MbrEntry(s, 0), n = MbrEntry(s, 1);
        if (e.U8(m::Type) != 0 && e.U32(m::SectorCount) != 0)
            out.push_back({number++, (ebr + e.U32(m::FirstSector)) * kSector,
                           static_cast<std::uint64_t>(e.U32(m::SectorCount)) * kSector});
        const std::uint64_t next = m::IsExtendedType(n.U8(m::Type)) ? extBase + n.U32(m::FirstSector) : 0;
        // The chain may only move forward, so a link back to an earlier record cannot loop. A
        // missing link gives 0 and ends here as well.
        if (next <= ebr) break;
        ebr = next;
    }
}

bool ReadGpt(const ByteSource &src, std::vector<PartitionInfo> &out) {
    namespace g = ntfs::gpt;
    // The header is in the second sector, so the offset at which its signature is found also tells
    // the sector size. All block numbers below are multiplied by it.
    for (std::uint64_t sector : {512u, 4096u}) {
        std::uint8_t raw[kSector];
        const ntfs::Bytes h(raw, sizeof raw);
        if (!src.Read(sector, raw, sizeof raw) || !h.StartsWith("EFI PART", 8)) continue;
        const std::uint64_t entriesLba = h.U64(g::EntriesLba);
        // The count comes from the disk; the limit bounds the loop.
        const std::uint32_t count = std::min<std::uint32_t>(h.U32(g::EntryCount), 1024);
        const std::uint32_t size = h.U32(g::EntrySize);
        // An entry below 128 bytes would not hold the fields read below, and the upper limit
        // bounds the buffer. On false the caller falls back to the MBR entries.
        if (size < 128 || size > 4096) return false;
        std::vector<std::uint8_t> entry(size);
        const ntfs::Bytes e(entry.data(), entry.size());
        for (std::uint32_t i = 0; i < count; ++i) {
            if (!src.Read(entriesLba * sector + static_cast<std::uint64_t>(i) * size, entry.data(), size)) break;
            // A type of all zeroes marks an unused entry. It is skipped but keeps its number, as
            // the number comes from the index.
            if (e.U64(g::TypeGuid) == 0 && e.U64(g::TypeGuid + 8) == 0) continue;
            const std::uint64_t first = e.U64(g::FirstLba), last = e.U64(g::LastLba);
            if (last < first) continue;
            // The last block is part of the partition, hence the 1 added: blocks 2048 to 4095 are
            // 2048 blocks, or 1 MiB with 512-byte sectors.
            out.push_back({static_cast<int>(i + 1), first * sector, (last - first + 1) * sector});
        }
        return true;
    }
    return false;
}

std::uint64_t SerialOf(FsKind fs, const std::uint8_t *sector) {
    return ntfs::SerialOf(fs, ntfs::Bytes(sector, kSector));
}
FsKind IdentifyBootSector(const std::uint8_t *sector) { return ntfs::IdentifyBootSector(ntfs::Bytes(sector, kSector)); }

// Builds a repeatable name from what is known of the volume. Serial 0x1122334455667788 at offset
// 1048576 with salt 1 gives "Volume{11223344-5566-7788-0001-000000000800}", the last group being
// the offset in sectors.
std::string MakeGuid(std::uint64_t serial, std::uint64_t offset, int salt) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "Volume{%08x-%04x-%04x-%04x-%012llx}", static_cast<unsigned>(serial >> 32),
                  static_cast<unsigned>((serial >> 16) & 0xFFFF), static_cast<unsigned>(serial & 0xFFFF),
                  static_cast<unsigned>(salt & 0xFFFF),
                  static_cast<unsigned long long>((offset / 512) & 0xFFFFFFFFFFFFull));
    return buf;
}

// Called with g_mutex held.
char NextLetter() {
    // One past the highest letter in use, never below C; gaps are not filled, so with C and F
    // taken the next is G. Past Z the result is 0, which callers take as no letter left.
    char letter = 'C';
    for (const Drive &d : g_drives) letter = std::max<char>(letter, static_cast<char>(d.Letter + 1));
    return letter <= 'Z' ? letter : 0;
}

char AddDriveLocked(const std::shared_ptr<ByteSource> &source, const std::string &path, std::uint64_t offset,
                    std::uint64_t length, int partition, bool removable, FsKind fs, std::uint64_t serial) {
    char letter = NextLetter();
    if (!letter) return 0;
    Drive d;
    d.Letter = letter;
    d.SourcePath = path;
    d.Offset = offset;
    d.Length = length;
    d.Partition = partition;
    d.Removable = removable;
    d.Fs = fs;
    d.Serial = serial;
    d.Source = source;
    int salt = partition;
    // Two copies of one image have the same serial, offset and partition and so the same name. The
    // salt moves on by 0x100 until the name is free: partition 1 tries 0001, then 0101, then 0201.
    // The low byte still shows the partition.
    for (;;) {
        d.Guid = MakeGuid(serial, offset, salt);
        bool clash = std::any_of(g_drives.begin(), g_drives.end(), [&](const Drive &o) { return o.Guid == d.Guid; });
        if (!clash) break;
        salt += 0x100;
    }
    g_drives.push_back(d);
    return letter;
}

} // namespace

// An empty result means a bare volume, no partition table, or a table with nothing usable in it;
// AddSource treats these alike.
std::vector<PartitionInfo> ReadPartitionTable(const ByteSource &src) {
    std::vector<PartitionInfo> out;
    std::uint8_t raw[kSector];
    const ntfs::Bytes s(raw, sizeof raw);
    if (!src.Read(0, raw, sizeof raw) || !ntfs::HasEndMarker(s)) return out;
    // This test must come before the entries are read: a boot sector carries the same end marker,
    // and its code would be taken for partition entries.
    if (ntfs::IdentifyBootSector(s) != FsKind::Unknown) return out; // a bare volume
    bool protective = false;
    for (int i = 0; i < 4; ++i)
        if (MbrEntry(s, i).U8(ntfs::mbr::Type) == ntfs::mbr::TypeProtective) protective = true;
    // ReadGpt returns false before adding anything, so the MBR entries start from an empty list.
    if (!protective || !ReadGpt(src, out)) {
        for (int i = 0; i < 4; ++i) {
            const std::uint8_t status = MbrEntry(s, i).U8(ntfs::mbr::Status);
            if (status != 0 && status != ntfs::mbr::StatusActive) return out; // not a partition table
        }
        ReadMbr(src, out, s);
    }
    // Keep only what lies inside the source: a volume is never taken to be
    // larger than the bytes that hold it.
    out.erase(std::remove_if(out.begin(), out.end(),
                             [&](const PartitionInfo &p) { return p.Offset >= src.Size() || p.Length == 0; }),
              out.end());
    // The entries at or past the end are gone by now, so the subtraction cannot wrap. A partition
    // at 900 of length 200 in a source of 1000 bytes is cut to 100.
    for (auto &p : out) p.Length = std::min(p.Length, src.Size() - p.Offset);
    return out;
}

// Images already handed out stay valid, since their holders share ownership.
void ResetDrives() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_drives.clear();
    g_images.clear();
}

namespace {

// A volume a source holds, and what kind of drive it makes.
struct TFoundVolume {
    PartitionInfo Part;
    FsKind Fs = FsKind::Unknown;
    std::uint64_t Serial = 0;
    // At most one of the two is set; both go with Fs set to NTFS.
    bool BareMft = false, SavedScan = false;
};

// The volumes of a partitioned source: the partition asked for, or else
// every NTFS partition. False with error when there is no such partition.
bool PartitionVolumes(const ByteSource &src, const std::vector<PartitionInfo> &parts, int partition,
                      std::vector<TFoundVolume> &found, std::string *error) {
    for (const PartitionInfo &p : parts) {
        if (partition > 0 && p.Number != partition) continue;
        std::uint8_t s[512] = {};
        const FsKind fs = src.Read(p.Offset, s, sizeof s) ? IdentifyBootSector(s) : FsKind::Unknown;
        // Without a number asked for, other file systems are passed over. A partition asked for by
        // number is kept whatever it holds, so that DescribeProblem() can say what is wrong with
        // it.
        if (partition == 0 && fs != FsKind::NTFS) continue;
        found.push_back({p, fs, SerialOf(fs, s)});
    }
    if (partition > 0 && found.empty()) {
        if (error) *error = "has no partition " + std::to_string(partition);
        return false;
    }
    // May be true with nothing found, when no number was asked for and no partition is NTFS;
    // AddSource then takes the source as a whole.
    return true;
}

// The whole source as one volume: a file system from its first byte, else a
// scan saved in a file (read by the analysis layer, not as a volume), else a
// bare $MFT, known by its first record.
TFoundVolume WholeSourceVolume(const ByteSource &src) {
    // Partition number 0 stands for the whole source.
    TFoundVolume v{{0, 0, src.Size()}};
    std::uint8_t s[512] = {};
    v.Fs = src.Read(0, s, sizeof s) ? IdentifyBootSector(s) : FsKind::Unknown;
    if (v.Fs != FsKind::Unknown) {
        v.Serial = SerialOf(v.Fs, s);
        return v;
    }
    // A small saved scan is shorter than a sector.
    char head[64] = {};
    // The read must not ask for more than the source holds: a file of 40 bytes is tested by its 40
    // bytes.
    const std::size_t headSize = static_cast<std::size_t>(std::min<std::uint64_t>(src.Size(), sizeof head));
    v.SavedScan =
        src.Read(0, head, headSize) && SavedScanKindOf(std::string_view(head, headSize)) != SavedScanKind::None;
    v.BareMft = !v.SavedScan && NtfsImage::IsBareMft(src);
    // Marked as NTFS so that the checks on Fs let them through; code that needs a real volume
    // tests the two flags besides.
    if (v.SavedScan || v.BareMft) v.Fs = FsKind::NTFS;
    return v;
}

// A path of the machine's own drives (Windows): its live drive.
std::vector<char> AddLiveSource(char live, int partition, std::string *error) {
    if (partition > 0) {
        if (error) *error = "has no partition table";
        return {};
    }
    if (!AddLiveDrive(live, error)) return {};
    return {live};
}

} // namespace

// Returns the letters given, empty with the reason in error on failure. When the letters run out
// midway, the ones already given are returned and error is set as well.
std::vector<char> AddSource(const std::string &path, int partition, std::string *error) {
    if (const char live = live::DriveOfPath(path)) return AddLiveSource(live, partition, error);
    win::DWORD code = 0;
    std::string why;
    auto src = ByteSource::Open(path, &code, &why);
    if (!src) {
        if (error) *error = why;
        return {};
    }
    // Held to the end, as g_drives.back() below must still be the drive just added.
    std::lock_guard<std::mutex> lock(g_mutex);
    const std::vector<PartitionInfo> parts = ReadPartitionTable(*src);
    if (partition > 0 && parts.empty()) {
        if (error) *error = "has no partition table";
        return {};
    }
    std::vector<TFoundVolume> found;
    if (!PartitionVolumes(*src, parts, partition, found, error)) return {};
    if (found.empty()) found.push_back(WholeSourceVolume(*src));
    std::vector<char> letters;
    for (const TFoundVolume &f : found) {
        // The volumes of one source share the one open ByteSource and differ in offset and length.
        char l = AddDriveLocked(src, path, f.Part.Offset, f.Part.Length, f.Part.Number, false, f.Fs, f.Serial);
        if (!l) {
            if (error) *error = "no drive letter left";
            break;
        }
        g_drives.back().BareMft = f.BareMft;
        g_drives.back().SavedScan = f.SavedScan;
        letters.push_back(l);
    }
    return letters;
}

namespace {

// Called with g_mutex held.
Drive *DiscoveredDriveLocked(const std::string &device) {
    // Finds drives marked as gone too, so a device that comes back keeps its old letter instead of
    // getting a second one.
    for (Drive &d : g_drives)
        if (d.Discovered && d.SourcePath == device) return &d;
    return nullptr;
}

// Called with g_mutex held.
bool AddDiscoveredLocked(const discovery::Volume &v) {
    if (DiscoveredDriveLocked(v.Device)) return false;
    const char letter = NextLetter();
    if (!letter) return false;
    Drive d;
    d.Letter = letter;
    d.SourcePath = v.Device;
    d.Length = v.Size;
    d.Removable = v.Removable;
    // Other file systems stay in the table as Unknown; DescribeProblem() takes their name from
    // Found.
    d.Fs = discovery::IsNtfs(v.FileSystem) ? FsKind::NTFS : FsKind::Unknown;
    d.Discovered = true;
    d.Found = v;
    // Neither serial nor offset is known before the device is opened, so the letter, unique in the
    // table, makes the name unique: D gives 0044 in the fourth group. The source stays null until
    // SourceOf() opens it.
    d.Guid = MakeGuid(0, 0, letter);
    g_drives.push_back(d);
    return true;
}

} // namespace

std::vector<char> AddDiscovered(const std::vector<discovery::Volume> &volumes) {
    std::vector<char> letters;
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const discovery::Volume &v : volumes)
        if (AddDiscoveredLocked(v)) letters.push_back(g_drives.back().Letter);
    return letters;
}

// Brings the discovered drives in line with a new list and tells whether anything changed. Drives
// are marked as gone rather than removed, so the letters of the others do not move.
bool UpdateDiscovered(const std::vector<discovery::Volume> &volumes) {
    std::lock_guard<std::mutex> lock(g_mutex);
    bool changed = false;
    for (Drive &d : g_drives) {
        if (!d.Discovered) continue;
        const auto now = std::find_if(volumes.begin(), volumes.end(),
                                      [&](const discovery::Volume &v) { return v.Device == d.SourcePath; });
        // Another file system under the same path counts as gone too.
        const bool gone = now == volumes.end() || now->FileSystem != d.Found.FileSystem;
        if (gone != d.Gone) changed = true;
        d.Gone = gone;
        // What is there now under the path is another medium: opened afresh.
        if (gone) {
            d.Source.reset();
            g_images.erase(d.Letter);
        } else if (now->Label != d.Found.Label || now->Size != d.Found.Size) {
            d.Found = *now;
            d.Length = now->Size;
            d.Source.reset();
            g_images.erase(d.Letter);
            changed = true;
        }
    }
    // The call stands before the "||" on purpose: the other way round, the first change would stop
    // later volumes from being added.
    for (const discovery::Volume &v : volumes) changed = AddDiscoveredLocked(v) || changed;
    return changed;
}

bool AddLiveDrive(char letter, std::string *error) {
    Drive d;
    d.Letter = letter;
    d.SourcePath = std::string("\\\\.\\") + letter + ":";
    d.Live = true;
    std::uint32_t code = 0, serial = 0;
    std::string label, fs;
    if (!live::VolumeInformation(letter, label, serial, fs, code)) {
        if (error) *error = "no such drive";
        return false;
    }
    // The names are those Windows reports; one not listed becomes Unknown.
    d.Fs = fs == "NTFS"    ? FsKind::NTFS
           : fs == "FAT32" ? FsKind::FAT32
           : fs == "FAT"   ? FsKind::FAT16
           : fs == "exFAT" ? FsKind::exFAT
                           : FsKind::Unknown;
    d.Serial = serial;
    d.Guid = live::VolumeName(letter, code);
    // "\\?\Volume{...}\" to the "Volume{...}" the table keeps.
    if (d.Guid.size() > 5) d.Guid = d.Guid.substr(4, d.Guid.size() - 5);
    std::lock_guard<std::mutex> lock(g_mutex);
    // Tested under the same lock as the insertion, so two callers cannot both take the letter.
    if (std::any_of(g_drives.begin(), g_drives.end(), [&](const Drive &o) { return o.Letter == letter; })) {
        if (error) *error = "drive letter in use";
        return false;
    }
    g_drives.push_back(d);
    return true;
}

void AddFixedDrives() {
    // A drive that cannot be added, such as one whose letter is in use, is passed over without a
    // message.
    for (char letter : live::FixedDrives()) AddLiveDrive(letter, nullptr);
}

// Gives a copy made under the lock; later changes to the table do not reach it. Lower-case letters
// are accepted.
std::optional<Drive> FindDrive(char letter) {
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const Drive &d : g_drives)
        if (d.Letter == letter) return d;
    return std::nullopt;
}

std::shared_ptr<ByteSource> SourceOf(const Drive &drive, std::uint32_t *errorCode, std::string *error) {
    if (drive.Discovered && drive.Gone) {
        if (errorCode) *errorCode = win::ERROR_FILE_NOT_FOUND;
        if (error) *error = "the volume was removed";
        return nullptr;
    }
    if (!drive.Source && drive.Discovered) {
        // Opened when first needed, then kept: the disk service may have
        // asked for a password to open it.
        auto source = RawSource::Open(drive.SourcePath, errorCode, error);
        if (!source) return nullptr;
        std::lock_guard<std::mutex> lock(g_mutex);
        for (Drive &d : g_drives)
            if (d.Letter == drive.Letter && !d.Source) d.Source = source;
        return source;
    }
    if (!drive.Source) return ByteSource::Open(drive.SourcePath, errorCode, error);
    // Kept open while its path is there: a source gone since fails as
    // opening it would.
    if (!RawSource::Open(drive.SourcePath, errorCode, error)) return nullptr;
    return drive.Source;
}

bool ShadowStores(char letter, std::vector<sources::ShadowStore> &stores, std::string *error) {
    const auto d = FindDrive(letter);
    if (!d || d->Live || !d->Source || d->BareMft || d->SavedScan || d->Shadow) {
        if (error) *error = "has no volume to read shadow copies from";
        return false;
    }
    return sources::ListShadowStores(d->Source, d->Offset, d->Length, stores, error);
}

bool UseShadowStore(char letter, int number, std::string *error) {
    // A bare $MFT, a saved scan, a live drive and a drive that already is a shadow copy are
    // refused, as is a discovered drive whose source was not opened yet.
    const auto d = FindDrive(letter);
    if (!d || d->Live || !d->Source || d->BareMft || d->SavedScan || d->Shadow) {
        if (error) *error = "has no volume to read shadow copies from";
        return false;
    }
    auto store = sources::OpenShadowStore(d->Source, d->Offset, d->Length, number, error);
    if (!store) return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    for (Drive &drive : g_drives) {
        if (drive.Letter != letter) continue;
        // The store is a volume of its own, its bytes from 0.
        drive.Source = store;
        drive.Offset = 0;
        drive.Length = store->Size();
        drive.Shadow = number;
    }
    // The kept image was read from the volume as it is now, not from the store.
    g_images.erase(letter);
    return true;
}

void RemoveDrives(const std::vector<char> &letters) {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const char letter : letters) {
        // The slot goes with the drive, since the letter may be given out again.
        g_images.erase(letter);
        std::erase_if(g_drives, [letter](const Drive &d) { return d.Letter == letter; });
    }
}

// The next ImageOf() opens the image anew; holders of the old one keep it.
void ForgetImage(char letter) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_images.erase(letter);
}

std::string SourceDamage(char letter) {
    const auto d = FindDrive(letter);
    return d && d->Source ? d->Source->Damage() : std::string();
}

std::optional<Drive> FindDriveByGuid(const std::string &guid) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Letter case does not matter, but the lengths must agree, so a part of a name finds nothing.
    for (const Drive &d : g_drives)
        if (std::equal(d.Guid.begin(), d.Guid.end(), guid.begin(), guid.end(),
                       [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); }))
            return d;
    return std::nullopt;
}

std::vector<Drive> Drives() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_drives;
}

// An empty result means that the drive can be used. For an NTFS volume this opens the image, which
// ImageOf() then keeps for later calls.
std::string DescribeProblem(char letter) {
    auto d = FindDrive(letter);
    if (!d) return "no such drive";
    if (d->Live) {
        if (d->Fs == FsKind::Unknown) return "not an NTFS volume";
        if (d->Fs != FsKind::NTFS) return std::string("not an NTFS volume (") + FsKindName(d->Fs) + ")";
        return live::Problem(letter);
    }
    // Comes before SourceOf(), so a volume already known not to be NTFS is not opened just to be
    // refused.
    if (d->Discovered && !discovery::IsNtfs(d->Found.FileSystem))
        return "not an NTFS volume (" + discovery::FileSystemName(d->Found.FileSystem) + ")";
    win::DWORD code = 0;
    std::string why;
    auto src = SourceOf(*d, &code, &why);
    if (!src) return why;
    // A saved scan's file is read when the drive is chosen.
    if (d->SavedScan) return {};
    if (d->Fs != FsKind::NTFS) {
        if (d->Fs != FsKind::Unknown) return std::string("not an NTFS volume (") + FsKindName(d->Fs) + ")";
        // A sector the source holds but cannot give (a bad sector, an I/O
        // error) says nothing about what the volume is.
        std::uint8_t s[512];
        if (d->Length >= sizeof s && !src->Read(d->Offset, s, sizeof s)) return "cannot read the boot sector";
        return d->Partition == 0 ? "not an NTFS volume or partitioned disk" : "not an NTFS volume";
    }
    // Being marked as NTFS is not enough: the image must open as well, and its error is the answer
    // when it does not.
    if (!ImageOf(*d, &why)) return why;
    return {};
}

UnreachableMft UnreachableMftOf(char letter) {
    auto d = FindDrive(letter);
    if (!d || d->Live || d->Fs != FsKind::NTFS) return {};
    auto img = ImageOf(*d, nullptr);
    // Without an image both numbers are zero, the same as for one with nothing out of reach.
    if (!img) return {};
    return {img->UnreachableMftBytes(), img->UnreachableRecords()};
}

std::shared_ptr<const NtfsImage> ImageOf(const Drive &drive, std::string *error) {
    if (drive.Live || drive.Fs != FsKind::NTFS || drive.SavedScan) {
        if (error) *error = drive.SavedScan ? "a saved scan, not a volume" : "not an NTFS volume";
        return nullptr;
    }
    win::DWORD code = 0;
    std::string why;
    auto src = SourceOf(drive, &code, &why);
    if (!src) {
        if (error) *error = why;
        return nullptr;
    }
    std::shared_ptr<ImageSlot> slot;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        std::shared_ptr<ImageSlot> &kept = g_images[drive.Letter];
        // A source opened anew (a drive without a kept one) is the same
        // volume; a discovered drive keeps the source its first use opened.
        const std::shared_ptr<ByteSource> keptSource = drive.Source ? drive.Source : drive.Discovered ? src : nullptr;
        // A slot opened on another source is replaced, not changed, so a thread still working with
        // the old slot is not disturbed.
        if (!kept || (keptSource && kept->Source != keptSource)) {
            kept = std::make_shared<ImageSlot>();
            kept->Source = keptSource;
        }
        slot = kept;
    }
    // Opening may take long, so g_mutex is already released and only callers for the same slot
    // wait. The second one finds Tried set and shares the first one's image or error.
    std::lock_guard<std::mutex> lock(slot->Lock);
    if (!slot->Tried) {
        slot->Image = OpenImage(drive, src, &slot->Error);
        slot->Tried = true;
    }
    if (!slot->Image && error) *error = slot->Error;
    return slot->Image;
}

std::int64_t FreeClustersOf(char letter) {
    auto d = FindDrive(letter);
    if (!d || d->Live || d->Fs != FsKind::NTFS) return 0;
    auto img = ImageOf(*d, nullptr);
    // Zero stands for no readable image as well as for a full volume.
    return img ? img->FreeClusters() : 0;
}

void SetSavedScanFacts(char letter, const std::string &label, std::uint64_t serial) {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (Drive &d : g_drives) {
        // Drives that are not saved scans keep the label and serial they have.
        if (d.Letter != letter || !d.SavedScan) continue;
        d.SavedLabel = label;
        d.Serial = serial;
    }
}

// Read when an image is opened: a bare $MFT already kept under its letter follows a change after
// ForgetImage().
void SetBareMftClusterSize(std::uint32_t bytes) { g_bareMftClusterSize = bytes; }
std::uint32_t BareMftClusterSize() { return g_bareMftClusterSize; }

std::unique_ptr<NtfsImage> OpenImage(const Drive &drive, std::shared_ptr<ByteSource> source, std::string *error) {
    // A bare $MFT is the whole source, so offset and length are not passed on.
    if (drive.BareMft) return NtfsImage::OpenBareMft(std::move(source), BareMftClusterSize(), error);
    return NtfsImage::Open(std::move(source), drive.Offset, drive.Length, error);
}

namespace {

// Each store of the volume of drive `volume` as a drive of its own, read
// through its volume's source; the stores that cannot be read go to problems.
void AddShadowDrives(char volume, std::vector<SourceProblem> &problems) {
    // A copy, which matters here: adding drives below may move the elements of g_drives.
    const auto d = FindDrive(volume);
    if (!sources::ReadsShadowCopies() || !d || d->Live || !d->Source || d->BareMft || d->SavedScan || d->Shadow ||
        d->Fs != FsKind::NTFS)
        return;
    std::vector<sources::ShadowStore> stores;
    std::string why;
    if (!sources::ListShadowStores(d->Source, d->Offset, d->Length, stores, &why)) {
        problems.push_back({d->SourcePath, 0, why});
        return;
    }
    for (const sources::ShadowStore &s : stores) {
        auto store = sources::OpenShadowStore(d->Source, d->Offset, d->Length, s.Number, &why);
        if (!store) {
            problems.push_back({d->SourcePath, 0, why});
            continue;
        }
        std::lock_guard<std::mutex> lock(g_mutex);
        // The stores carry the volume's serial and partition and all start at 0, so their names
        // differ through the salt alone.
        if (!AddDriveLocked(store, d->SourcePath, 0, store->Size(), d->Partition, false, FsKind::NTFS, d->Serial)) {
            problems.push_back(
                {d->SourcePath, 0, "shadow copy " + std::to_string(s.Number) + ": no drive letter left"});
            // No later store could get a letter either, so this is reported once.
            return;
        }
        Drive &added = g_drives.back();
        added.Shadow = s.Number;
        added.ShadowOf = volume;
        added.ShadowCreated = s.CreationTime;
    }
}

} // namespace

std::vector<SourceProblem> AddSources(const std::vector<std::string> &paths, std::vector<char> &letters) {
    std::vector<SourceProblem> problems;
    std::vector<char> volumes;
    for (const std::string &path : paths) {
        std::string error;
        const std::vector<char> added = AddSource(path, 0, &error);
        if (added.empty()) problems.push_back({path, 0, error.empty() ? "cannot open" : error});
        // A drive with a problem still keeps its letter and is returned; it is just left out of
        // the search for shadow copies.
        for (char letter : added)
            if (std::string why = DescribeProblem(letter); !why.empty()) problems.push_back({path, letter, why});
            else
                volumes.push_back(letter);
        letters.insert(letters.end(), added.begin(), added.end());
    }
    // The sources keep the letters from C on; their stores follow.
    for (char volume : volumes) AddShadowDrives(volume, problems);
    return problems;
}

} // namespace platform
