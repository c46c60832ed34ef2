/*
 * Reads an NTFS volume straight from a block device or a plain file. A byte source gives
 * bounds-checked reads; the image adds the volume's offset and length, parses the boot sector,
 * then loads the runs and the bitmap of $MFT. That order matters, because later record reads
 * depend on the geometry, the sorted run list and the record count set up on the way. Record
 * requests go through the bitmap to the nearest record in use at or below the number, then through
 * a small cache of chunks and single records. The cache changes as records are read, so those
 * calls are not const.
 */
#include "NtfsImage.h"

#include "Bytes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// v & (v - 1) clears the lowest set bit: 4096 gives 0, while 6 gives 4. Zero would pass that test
// too, so it is excluded first.
bool IsPow2(std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

constexpr std::uint32_t kAttrStandardInfo = 0x10;
constexpr std::uint32_t kAttrList = 0x20;
constexpr std::uint32_t kAttrVolumeName = 0x60;
constexpr std::uint32_t kAttrData = 0x80;
constexpr std::uint32_t kAttrBitmap = 0xB0;
constexpr std::uint32_t kAttrEnd = 0xFFFFFFFF;
constexpr std::uint64_t kMaxAttributeList = 256 * 1024;
// Record numbers are kept as signed 32-bit values further up.
constexpr std::uint64_t kMaxMftRecords = std::uint64_t{1} << 31;

// A bounded walk over the attributes of a fixed-up record.
struct AttrView {
    // Points into the caller's record and owns nothing, so a view is valid as long as that buffer
    // is.
    const std::uint8_t *p;
    // Length of the whole attribute, header included. ForEachAttribute has checked that it is at
    // least 0x18 and ends inside the record.
    std::uint32_t length;
    std::uint32_t Type() const { return U32(p); }
    bool NonResident() const { return p[8] != 0; }
    std::uint8_t NameLength() const { return p[9]; }
    // Resident value, empty span when it does not fit.
    bool Value(const std::uint8_t *&v, std::uint32_t &len) const {
        // Resident attributes keep the value's length and offset at 0x10 and 0x14, inside the 0x18
        // bytes required here.
        if (NonResident() || length < 0x18) return false;
        std::uint32_t vlen = U32(p + 0x10);
        std::uint16_t voff = U16(p + 0x14);
        // Subtracting after voff is checked avoids the overflow that voff + vlen could have. With
        // length 0x60 and voff 0x18, at most 0x48 bytes of value are accepted.
        if (voff > length || vlen > length - voff) return false;
        v = p + voff;
        len = vlen;
        return true;
    }
};

// Calls f for the attributes in order until f returns false, the end marker is met or a length
// does not fit. Damage ends the walk silently, so callers must treat an attribute they did not see
// as absent. The record must have had its fixups applied.
template <class F> void ForEachAttribute(const std::uint8_t *rec, std::size_t size, F &&f) {
    // The signature test also turns away records marked BAAD after a failed fixup, so those yield
    // no attributes.
    if (size < 0x30 || std::memcmp(rec, "FILE", 4) != 0) return;
    std::size_t off = U16(rec + 0x14);
    while (off + 8 <= size) {
        std::uint32_t type = U32(rec + off);
        if (type == kAttrEnd) return;
        std::uint32_t len = U32(rec + off + 4);
        // The lower limit keeps the walk moving forward, as a length of 0 would loop for ever; the
        // upper limit keeps the view inside the record.
        if (len < 0x18 || len > size - off) return;
        if (!f(AttrView{rec + off, len})) return;
        off += len;
    }
}

} // namespace

// ---------------------------------------------------------------- ByteSource

std::shared_ptr<ByteSource> ByteSource::Open(const std::string &path, win::DWORD *errorCode, std::string *error) {
    // Maps an errno value to the Windows code the callers expect and fills whichever outputs were
    // passed. Anything that is neither a missing path nor a refused permission becomes an I/O
    // error.
    auto fail = [&](int err) -> std::shared_ptr<ByteSource> {
        if (errorCode)
            *errorCode = err == ENOENT || err == ENOTDIR ? win::ERROR_FILE_NOT_FOUND
                         : err == EACCES || err == EPERM ? win::ERROR_ACCESS_DENIED
                                                         : win::ERROR_IO_DEVICE;
        if (error) *error = std::strerror(err);
        return nullptr;
    };
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved before close, which may overwrite errno.
        int e = errno;
        ::close(fd);
        return fail(e);
    }
    // From here the object owns the descriptor, so the later failure returns close it through the
    // destructor.
    std::shared_ptr<ByteSource> s(new ByteSource());
    s->fd_ = fd;
    // A block device reports no useful st_size, so its size comes from the kernel through
    // BLKGETSIZE64, in bytes.
    if (S_ISBLK(st.st_mode)) {
        std::uint64_t bytes = 0;
        if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
            int e = errno;
            return fail(e);
        }
        s->size_ = bytes;
        s->blockDevice_ = true;
    } else if (S_ISREG(st.st_mode)) {
        s->size_ = static_cast<std::uint64_t>(st.st_size);
    } else {
        // Pipes, character devices and the like have no fixed size to check reads against, so they
        // are refused.
        return fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    return s;
}

ByteSource::~ByteSource() {
    if (fd_ >= 0) ::close(fd_);
}

// All or nothing for the caller: true means the full length was read. On false the buffer may
// already hold part of the data.
bool ByteSource::Read(std::uint64_t offset, void *buffer, std::size_t length) const {
    // Written as a subtraction so that offset + length cannot overflow. With a size of 1000 and
    // offset 900, a length of 200 exceeds the remaining 100 and is refused.
    if (offset > size_ || length > size_ - offset) return false;
    auto *out = static_cast<std::uint8_t *>(buffer);
    while (length > 0) {
        ssize_t n = ::pread(fd_, out, length, static_cast<off_t>(offset));
        // pread may be interrupted or return fewer bytes than asked, so the loop continues from
        // where it got to. A return of 0 means the data ended early and counts as failure.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        offset += static_cast<std::uint64_t>(n);
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// ---------------------------------------------------------------- boot sectors

const char *FsKindName(FsKind kind) {
    switch (kind) {
    case FsKind::NTFS: return "NTFS";
    case FsKind::FAT12: return "FAT12";
    case FsKind::FAT16: return "FAT16";
    case FsKind::FAT32: return "FAT32";
    case FsKind::exFAT: return "exFAT";
    default: return "";
    }
}

// Needs 512 readable bytes. NTFS and exFAT are recognised by the name at offset 3 alone; the FAT
// kinds must also carry the 55 AA signature, with their type text at 0x52 for FAT32 and at 0x36
// for FAT16 and FAT12.
FsKind IdentifyBootSector(const std::uint8_t *s) {
    if (std::memcmp(s + 3, "NTFS    ", 8) == 0) return FsKind::NTFS;
    if (std::memcmp(s + 3, "EXFAT   ", 8) == 0) return FsKind::exFAT;
    if (s[510] != 0x55 || s[511] != 0xAA) return FsKind::Unknown;
    if (std::memcmp(s + 0x52, "FAT32   ", 8) == 0) return FsKind::FAT32;
    if (std::memcmp(s + 0x36, "FAT16   ", 8) == 0) return FsKind::FAT16;
    if (std::memcmp(s + 0x36, "FAT12   ", 8) == 0) return FsKind::FAT12;
    return FsKind::Unknown;
}

// Fills g step by step, so after a false return it may be partly set and must not be used. The
// limits checked here are what later offset arithmetic relies on.
bool ParseNtfsBootSector(const std::uint8_t *s, NtfsGeometry &g, std::string *error) {
    auto bad = [&](const char *why) {
        if (error) *error = why;
        return false;
    };
    if (std::memcmp(s + 3, "NTFS    ", 8) != 0) return bad("no NTFS boot sector");
    g.BytesPerSector = U16(s + 0x0B);
    if (!IsPow2(g.BytesPerSector) || g.BytesPerSector < 256 || g.BytesPerSector > 4096)
        return bad("NTFS boot sector with an impossible sector size");
    std::uint8_t spc = s[0x0D];
    std::uint64_t sectorsPerCluster;
    if (spc == 0) return bad("NTFS boot sector with a cluster size of 0");
    // Values above 0x80 are a negative power of two held in a byte: 0xF4 gives shift 12, so 4096
    // sectors, which at 512 bytes each is 2 MiB, the largest cluster accepted below.
    if (spc > 0x80) {
        unsigned shift = 256u - spc;
        if (shift > 16) return bad("NTFS boot sector with an impossible cluster size");
        sectorsPerCluster = 1ull << shift;
    } else {
        sectorsPerCluster = spc;
    }
    if (!IsPow2(sectorsPerCluster)) return bad("NTFS boot sector whose cluster size is not a power of two");
    std::uint64_t cluster = sectorsPerCluster * g.BytesPerSector;
    if (cluster > (1u << 21)) return bad("NTFS boot sector with an impossible cluster size");
    g.BytesPerCluster = static_cast<std::uint32_t>(cluster);
    // Signed: a positive value counts clusters, a negative one is a power of two in bytes. 0xF6 is
    // -10 and gives 1024 bytes; 1 with 4096-byte clusters gives 4096. A value of 0 gives size 0
    // and fails the power-of-two test.
    auto cpr = static_cast<std::int8_t>(s[0x40]);
    std::uint64_t rec;
    if (cpr < 0) {
        if (-cpr > 16) return bad("NTFS boot sector with an impossible file record size");
        rec = 1ull << (-cpr);
    } else {
        rec = static_cast<std::uint64_t>(cpr) * cluster;
    }
    if (!IsPow2(rec) || rec < 256 || rec > 65536) return bad("NTFS boot sector with an impossible file record size");
    g.BytesPerFileRecord = static_cast<std::uint32_t>(rec);
    // Stays 0 when a record is smaller than a cluster, for example 1024-byte records in 4096-byte
    // clusters.
    g.ClustersPerFileRecord = rec >= cluster ? static_cast<std::uint32_t>(rec / cluster) : 0;
    g.NumberSectors = static_cast<std::int64_t>(U64(s + 0x28));
    if (g.NumberSectors <= 0) return bad("NTFS boot sector with no sectors");
    // Byte offsets of the volume must stay within 64 bits.
    if (g.NumberSectors > INT64_MAX / g.BytesPerSector) return bad("NTFS boot sector with an impossible sector count");
    // Rounds down, so sectors that do not fill a last cluster are left out: 1003 sectors at 8 per
    // cluster give 125 clusters.
    g.TotalClusters = g.NumberSectors / static_cast<std::int64_t>(sectorsPerCluster);
    g.MftLcn = static_cast<std::int64_t>(U64(s + 0x30));
    g.MftMirrLcn = static_cast<std::int64_t>(U64(s + 0x38));
    g.Serial = U64(s + 0x48);
    if (g.TotalClusters <= 0) return bad("NTFS boot sector with no clusters");
    // The mirror's position is not checked here; Bootstrap tries it when the first copy fails, and
    // ReadVolume bounds that read.
    if (g.MftLcn < 0 || g.MftLcn >= g.TotalClusters) return bad("NTFS boot sector placing $MFT outside the volume");
    return true;
}

// Undoes the per-512-byte protection of a record in place. The last two bytes of each stride must
// equal the check value at the start of the update array and are then replaced by the saved
// originals. Run it once per record read: afterwards the stride ends hold real data and no longer
// match the check value.
bool ApplyFixups(std::uint8_t *rec, std::size_t size) {
    std::uint16_t usaOfs = U16(rec + 4);
    std::uint16_t usaCount = U16(rec + 6);
    // One entry for the check value plus one per 512 bytes, whatever the volume's sector size: a
    // 1024-byte record needs 3, covering the stride ends at 510 and 1022.
    if (size < 512 || usaCount != size / 512 + 1) return false;
    if ((usaOfs & 1) != 0 || usaOfs < 0x08 || static_cast<std::size_t>(usaOfs) + 2u * usaCount > size) return false;
    const std::uint8_t *usa = rec + usaOfs;
    // The whole record is verified before the second loop changes anything, so a record that fails
    // is left as it was read.
    for (std::size_t i = 1; i < usaCount; ++i) {
        std::uint8_t *end = rec + i * 512 - 2;
        if (end[0] != usa[0] || end[1] != usa[1]) return false;
    }
    for (std::size_t i = 1; i < usaCount; ++i) {
        std::uint8_t *end = rec + i * 512 - 2;
        end[0] = usa[2 * i];
        end[1] = usa[2 * i + 1];
    }
    return true;
}

// Appends the decoded runs to the vector without clearing it, numbering them from vcn, which must
// be the first cluster this attribute piece maps. After a false return, runs decoded before the
// bad entry are still in the vector.
bool DecodeMappingPairs(const std::uint8_t *p, const std::uint8_t *end, std::int64_t vcn, std::vector<DataRun> &runs) {
    if (vcn < 0) return false;
    std::int64_t lcn = 0;
    while (p < end && *p != 0) {
        // The low half of the header byte is the size of the length field, the high half the size
        // of the offset field. The bytes 11 08 64 11 04 F0 decode to 8 clusters at LCN 100, then 4
        // clusters at LCN 84, since F0 is -16.
        unsigned lenSize = *p & 0x0F, offSize = *p >> 4;
        if (lenSize == 0 || lenSize > 8 || offSize > 8 || end - p < 1 + static_cast<std::ptrdiff_t>(lenSize + offSize))
            return false;
        std::uint64_t length = 0;
        for (unsigned i = 0; i < lenSize; ++i) length |= static_cast<std::uint64_t>(p[1 + i]) << (8 * i);
        std::uint64_t delta = 0;
        for (unsigned i = 0; i < offSize; ++i) delta |= static_cast<std::uint64_t>(p[1 + lenSize + i]) << (8 * i);
        // Offsets are signed, so the top bit of the last byte is carried upward. Eight bytes
        // already fill the value, and shifting by 64 would be undefined.
        if (offSize > 0 && offSize < 8 && (delta >> (8 * offSize - 1)) & 1) delta |= ~0ull << (8 * offSize);
        if (static_cast<std::int64_t>(length) <= 0) return false;
        // No offset field means a sparse run, marked with LCN -1. It leaves lcn alone, so the next
        // offset still counts from the last run that had a place on disk.
        std::int64_t runLcn = -1;
        if (offSize > 0) {
            // Added as unsigned because signed overflow would be undefined; a result that comes
            // out negative is refused.
            lcn = static_cast<std::int64_t>(static_cast<std::uint64_t>(lcn) + delta);
            if (lcn < 0) return false;
            runLcn = lcn;
        }
        runs.push_back({vcn, static_cast<std::int64_t>(length), runLcn});
        if (static_cast<std::int64_t>(length) > INT64_MAX - vcn) return false;
        vcn += static_cast<std::int64_t>(length);
        p += 1 + lenSize + offSize;
    }
    return true;
}

// ---------------------------------------------------------------- NtfsImage

std::unique_ptr<NtfsImage> NtfsImage::Open(std::shared_ptr<ByteSource> source, std::uint64_t offset,
                                           std::uint64_t length, std::string *error) {
    // The source and the volume's bounds are set before the first read because ReadVolume depends
    // on them. A failure at any step drops the half-built image and returns null.
    std::unique_ptr<NtfsImage> img(new NtfsImage());
    img->src_ = std::move(source);
    img->offset_ = offset;
    img->length_ = length;
    std::uint8_t boot[512];
    if (!img->ReadVolume(0, boot, sizeof boot)) {
        if (error) *error = "cannot read the boot sector";
        return nullptr;
    }
    if (!ParseNtfsBootSector(boot, img->geo_, error)) return nullptr;
    if (!img->Bootstrap(error)) return nullptr;
    return img;
}

// Offsets count from the start of the volume, not of the source. The check against length_ keeps
// reads from running into whatever follows the volume on the same disk.
bool NtfsImage::ReadVolume(std::uint64_t offset, void *buffer, std::size_t length) const {
    if (offset > length_ || length > length_ - offset) return false;
    return src_->Read(offset_ + offset, buffer, length);
}

bool NtfsImage::ReadNonResident(const std::vector<DataRun> &runs, std::uint64_t size,
                                std::vector<std::uint8_t> &out) const {
    // Metadata read this way is small and lies inside the volume; refuse sizes
    // no real volume has before allocating them.
    if (size > (std::uint64_t{1} << 31) || size > length_) return false;
    // Filled with zeros first, so sparse runs and stretches that no run covers read as zeros.
    out.assign(size, 0);
    const std::uint64_t c = geo_.BytesPerCluster;
    for (const DataRun &r : runs) {
        std::uint64_t start = static_cast<std::uint64_t>(r.Vcn) * c;
        if (start >= size) continue;
        // The last run usually reaches past the data: with a size of 5000 and one run of two
        // 4096-byte clusters, 5000 bytes are read, not 8192.
        std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(r.Length) * c, size - start);
        if (r.Lcn < 0) continue;
        if (!ReadVolume(static_cast<std::uint64_t>(r.Lcn) * c, out.data() + start, n)) return false;
    }
    return true;
}

const char *const NtfsImage::kTooManyRecords = "more than 2^31 MFT records: outside what Volarix handles";

// Builds what record reads need, in order: record 0, the runs it lists, the size of $MFT, the runs
// from extension records, then the bitmap. Each stage reads through the results of the one before.
bool NtfsImage::Bootstrap(std::string *error) {
    auto bad = [&](const std::string &why) {
        if (error) *error = why;
        return false;
    };
    const std::uint32_t rs = geo_.BytesPerFileRecord;
    const std::uint64_t c = geo_.BytesPerCluster;
    std::vector<std::uint8_t> rec(rs);

    // Record 0 sits at the start of $MFT; its mirror serves when it is damaged.
    auto readBoot0 = [&](std::int64_t lcn) {
        return ReadVolume(static_cast<std::uint64_t>(lcn) * c, rec.data(), rs) &&
               std::memcmp(rec.data(), "FILE", 4) == 0 && ApplyFixups(rec.data(), rs);
    };
    if (!readBoot0(geo_.MftLcn) && !(geo_.MftMirrLcn > 0 && readBoot0(geo_.MftMirrLcn)))
        return bad("the first record of $MFT is damaged");

    // One unnamed data or bitmap attribute of $MFT. A fragmented attribute is split over several
    // records, so there can be several pieces of the same type.
    struct Piece {
        std::uint32_t Type;
        std::vector<DataRun> Runs;
        // First cluster of the attribute this piece maps. The sizes are taken from the piece where
        // it is 0.
        std::int64_t LowVcn;
        std::uint64_t DataSize, InitSize;
        bool Resident;
        std::vector<std::uint8_t> Value;
    };
    // Adds the pieces found in one record and returns false when their runs cannot be decoded or
    // the attribute list is too large or cannot be read. attrList is null for extension records,
    // whose lists are not followed.
    auto collect = [&](const std::uint8_t *r, std::vector<Piece> &pieces, std::vector<std::uint8_t> *attrList) {
        bool ok = true;
        ForEachAttribute(r, rs, [&](const AttrView &a) {
            std::uint32_t t = a.Type();
            if (t == kAttrList && attrList) {
                if (!a.NonResident()) {
                    const std::uint8_t *v;
                    std::uint32_t len;
                    if (a.Value(v, len)) attrList->assign(v, v + len);
                } else if (a.length >= 0x40) {
                    std::vector<DataRun> runs;
                    std::uint16_t mp = U16(a.p + 0x20);
                    std::uint64_t size = U64(a.p + 0x30);
                    // A real attribute list is far smaller; a larger one is damage.
                    if (size > kMaxAttributeList) ok = false;
                    else if (mp < a.length && DecodeMappingPairs(a.p + mp, a.p + a.length, 0, runs))
                        ok = ReadNonResident(runs, size, *attrList) && ok;
                }
            }
            if ((t == kAttrData || t == kAttrBitmap) && a.NameLength() == 0) {
                Piece pc{t, {}, 0, 0, 0, !a.NonResident(), {}};
                if (pc.Resident) {
                    const std::uint8_t *v;
                    std::uint32_t len;
                    if (a.Value(v, len)) pc.Value.assign(v, v + len);
                    pc.DataSize = pc.Value.size();
                } else if (a.length >= 0x40) {
                    // The sizes and the run offset of a non-resident attribute lie within its
                    // first 0x40 bytes, hence the length check before they are read.
                    pc.LowVcn = static_cast<std::int64_t>(U64(a.p + 0x10));
                    pc.DataSize = U64(a.p + 0x30);
                    pc.InitSize = U64(a.p + 0x38);
                    std::uint16_t mp = U16(a.p + 0x20);
                    if (mp >= a.length || !DecodeMappingPairs(a.p + mp, a.p + a.length, pc.LowVcn, pc.Runs)) ok = false;
                } else {
                    ok = false;
                }
                pieces.push_back(std::move(pc));
            }
            return true;
        });
        return ok;
    };

    std::vector<Piece> pieces;
    std::vector<std::uint8_t> attrList;
    if (!collect(rec.data(), pieces, &attrList)) return bad("$MFT's own attributes are damaged");

    // A run outside the volume maps nothing that can be read: its records are
    // unreadable, and byte offsets inside the runs stay within 64 bits.
    const std::int64_t clusters = geo_.TotalClusters;
    auto sane = [&](const DataRun &r) {
        return r.Vcn >= 0 && r.Length > 0 && r.Length <= clusters && r.Vcn <= clusters - r.Length &&
               (r.Lcn < 0 || r.Lcn <= clusters - r.Length);
    };
    // Rebuilds the list from scratch after pieces are added and sorts it by VCN, which the binary
    // search in ReadMftBytes requires.
    auto setMftRuns = [&]() {
        mftRuns_.clear();
        for (const Piece &p : pieces)
            if (p.Type == kAttrData && !p.Resident)
                for (const DataRun &r : p.Runs)
                    if (sane(r)) mftRuns_.push_back(r);
        std::sort(mftRuns_.begin(), mftRuns_.end(), [](const DataRun &a, const DataRun &b) { return a.Vcn < b.Vcn; });
    };
    setMftRuns();
    const Piece *first = nullptr;
    for (const Piece &p : pieces)
        if (p.Type == kAttrData && !p.Resident && p.LowVcn == 0) first = &p;
    if (!first) return bad("$MFT has no data attribute");
    // Copied out now because first points into pieces, which the extension records below may
    // enlarge and so move in memory.
    std::uint64_t dataSize = first->DataSize, initSize = first->InitSize;
    if (dataSize / rs >= kMaxMftRecords) return bad(kTooManyRecords);
    // The records of $MFT lie inside the volume: more cannot be read.
    mftRecords_ = static_cast<std::int64_t>(std::min<std::uint64_t>(dataSize, length_) / rs);
    // About 256 KiB per chunk: 256 records of 1024 bytes, or 4 of 65536.
    recordsPerChunk_ = std::max<std::int64_t>(1, (256 * 1024) / rs);

    // A fragmented $MFT keeps the rest of its runs in extension records.
    if (!attrList.empty()) {
        std::vector<std::int64_t> segments;
        std::size_t off = 0;
        while (off + 0x1A <= attrList.size()) {
            const std::uint8_t *e = attrList.data() + off;
            std::uint16_t len = U16(e + 4);
            // A length below the fixed part of an entry, or one past the end of the list, stops
            // the scan; entries already gathered are still used.
            if (len < 0x1A || off + len > attrList.size()) break;
            std::uint32_t t = U32(e);
            // The low 48 bits of a file reference are the record number; the upper 16 are a
            // sequence number.
            std::int64_t seg = static_cast<std::int64_t>(U64(e + 0x10) & 0xFFFFFFFFFFFFull);
            // Record 0 has been collected already, and a record holding several pieces is listed
            // once per piece, so both are filtered out to avoid adding the same runs twice.
            if ((t == kAttrData || t == kAttrBitmap) && e[6] == 0 && seg != 0 &&
                std::find(segments.begin(), segments.end(), seg) == segments.end())
                segments.push_back(seg);
            off += len;
        }
        for (std::int64_t seg : segments) {
            std::vector<std::uint8_t> ext(rs);
            // ReadFixedRecord also succeeds for a record it marked BAAD, so the signature has to
            // be checked as well.
            if (!ReadFixedRecord(seg, ext.data()) || std::memcmp(ext.data(), "FILE", 4) != 0) continue;
            // $MFT's extension records point at record 0: only the sequence number is set.
            if (U64(ext.data() + 0x20) == 0 || !collect(ext.data(), pieces, nullptr)) continue;
            // Done after each extension record, because a later one may lie in a part of $MFT that
            // only the runs just added can reach.
            setMftRuns();
            // Chunks and single records read with the shorter run list may be marked unreadable,
            // so they are dropped and read again when next needed.
            for (auto &ch : chunks_) ch.Index = -1;
            for (auto &one : singles_) one.Number = -1;
        }
    }

    // $MFT:$BITMAP says which records are in use.
    std::vector<std::uint8_t> bits;
    for (const Piece &p : pieces) {
        if (p.Type != kAttrBitmap) continue;
        if (p.Resident) {
            bits = p.Value;
        } else if (p.LowVcn == 0) {
            if (p.DataSize >= kMaxMftRecords / 8) return bad(kTooManyRecords);
            std::vector<DataRun> runs;
            // Bits past the last record say nothing: they are not read.
            std::uint64_t size = std::min<std::uint64_t>(p.DataSize, (static_cast<std::uint64_t>(mftRecords_) + 63) / 64 * 8);
            // Runs from all the bitmap pieces are joined in the order found; ReadNonResident
            // places each by its VCN, so they need no sorting.
            for (const Piece &q : pieces)
                if (q.Type == kAttrBitmap && !q.Resident) runs.insert(runs.end(), q.Runs.begin(), q.Runs.end());
            if (!ReadNonResident(runs, size, bits)) return bad("the bitmap of $MFT cannot be read");
        }
        break;
    }
    if (bits.empty()) return bad("$MFT has no bitmap");
    // A record counts only when it has a bit in the bitmap, so the shorter of the two sets the
    // limit. With 100 records and a bitmap of 8 bytes, 64 remain.
    std::int64_t usable = std::min<std::int64_t>(mftRecords_, static_cast<std::int64_t>(bits.size()) * 8);
    mftBitmap_.assign(static_cast<std::size_t>((usable + 63) / 64), 0);
    for (std::int64_t i = 0; i < usable; i += 8) {
        std::uint8_t b = bits[static_cast<std::size_t>(i / 8)];
        // Packs bytes into 64-bit words with record 0 in the lowest bit, so that InUseAtOrBelow
        // can skip 64 records at a time.
        mftBitmap_[static_cast<std::size_t>(i / 64)] |= static_cast<std::uint64_t>(b) << (i % 64);
    }
    // The last byte can carry bits beyond the last record. With 100 records, bits 96 to 103 were
    // copied, and this keeps the low 36 bits of the second word, which ends at record 99.
    if (usable % 64) mftBitmap_.back() &= (std::uint64_t{1} << (usable % 64)) - 1;
    mftRecords_ = usable;
    if (mftRecords_ == 0) return bad("$MFT holds no records");
    // Valid data past the end of $MFT would send a walk to records that do not exist.
    mftValidLength_ = static_cast<std::int64_t>(
        std::min<std::uint64_t>(initSize, static_cast<std::uint64_t>(mftRecords_) * rs));
    return true;
}

// Finds the highest record in use that is not above n, or -1 when there is none. A number past the
// end is treated as the last record.
std::int64_t NtfsImage::InUseAtOrBelow(std::int64_t n) const {
    if (n < 0) return -1;
    if (n >= mftRecords_) n = mftRecords_ - 1;
    std::int64_t w = n / 64;
    std::uint64_t word = mftBitmap_[static_cast<std::size_t>(w)];
    unsigned bit = static_cast<unsigned>(n % 64);
    // Drops the bits above n in its word. For n = 70 the mask keeps bits 0 to 6 of word 1; if bits
    // 0 and 2 are set there, the answer is 64 + 63 - 61 = 66. At bit 63 the whole word counts.
    if (bit < 63) word &= (std::uint64_t{2} << bit) - 1;
    for (;;) {
        if (word) return w * 64 + 63 - __builtin_clzll(word);
        if (--w < 0) return -1;
        word = mftBitmap_[static_cast<std::size_t>(w)];
    }
}

// Gives the byte offset of a record's start within the volume, or -1 when it is sparse or no run
// covers it. Record 10 of 1024 bytes, in a run from VCN 0 at LCN 100 with 4096-byte clusters, is
// at 409600 + 10240 = 419840.
std::int64_t NtfsImage::RecordVolumeOffset(std::int64_t number) const {
    const std::uint64_t c = geo_.BytesPerCluster;
    std::uint64_t pos = static_cast<std::uint64_t>(number) * geo_.BytesPerFileRecord;
    for (const DataRun &r : mftRuns_) {
        std::uint64_t start = static_cast<std::uint64_t>(r.Vcn) * c;
        if (pos >= start && pos < start + static_cast<std::uint64_t>(r.Length) * c)
            return r.Lcn < 0 ? -1 : static_cast<std::int64_t>(static_cast<std::uint64_t>(r.Lcn) * c + pos - start);
    }
    return -1;
}

// Reads a byte range of $MFT run by run, so a range may cross from one fragment to the next.
// Sparse runs give zeros, while a gap between runs fails the read.
bool NtfsImage::ReadMftBytes(std::uint64_t pos, std::uint8_t *out, std::size_t length) {
    const std::uint64_t c = geo_.BytesPerCluster;
    while (length > 0) {
        std::int64_t vcn = static_cast<std::int64_t>(pos / c);
        // Finds the first run starting after vcn; the one before it is the only candidate. With
        // runs starting at 0 and 100, cluster 120 steps back to the run at 100, whose length then
        // decides whether it covers the cluster.
        auto it = std::upper_bound(mftRuns_.begin(), mftRuns_.end(), vcn,
                                   [](std::int64_t v, const DataRun &r) { return v < r.Vcn; });
        if (it == mftRuns_.begin()) return false;
        --it;
        if (vcn >= it->Vcn + it->Length) return false;
        std::uint64_t inRun = pos - static_cast<std::uint64_t>(it->Vcn) * c;
        std::uint64_t avail = static_cast<std::uint64_t>(it->Length) * c - inRun;
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(avail, length));
        if (it->Lcn < 0) {
            std::memset(out, 0, n);
        } else if (!ReadVolume(static_cast<std::uint64_t>(it->Lcn) * c + inRun, out, n)) {
            return false;
        }
        pos += n;
        out += n;
        length -= n;
    }
    return true;
}

// Returns the chunk holding the record, loading it over the least recently used one when it is not
// cached. The pointer refers to a cache slot, so its contents may change with the next call.
const NtfsImage::Chunk *NtfsImage::ChunkFor(std::int64_t number) {
    std::int64_t index = number / recordsPerChunk_;
    Chunk *victim = &chunks_[0];
    for (Chunk &ch : chunks_) {
        if (ch.Index == index) {
            ch.Stamp = ++stamp_;
            return &ch;
        }
        if (ch.Stamp < victim->Stamp) victim = &ch;
    }
    const std::uint32_t rs = geo_.BytesPerFileRecord;
    std::int64_t firstRec = index * recordsPerChunk_;
    // The last chunk may be short: with 600 records and 256 per chunk, chunk 2 holds 88. The
    // entries past them keep Ok at 0.
    std::int64_t count = std::min(recordsPerChunk_, mftRecords_ - firstRec);
    victim->Index = index;
    victim->Stamp = ++stamp_;
    victim->Bytes.resize(static_cast<std::size_t>(recordsPerChunk_) * rs);
    victim->Ok.assign(static_cast<std::size_t>(recordsPerChunk_), 0);
    if (count <= 0) return victim;
    // One read for the whole chunk; on failure fall back record by record so
    // a bad stretch only costs the records inside it.
    if (ReadMftBytes(static_cast<std::uint64_t>(firstRec) * rs, victim->Bytes.data(),
                     static_cast<std::size_t>(count) * rs)) {
        std::fill(victim->Ok.begin(), victim->Ok.begin() + count, 1);
    } else {
        for (std::int64_t i = 0; i < count; ++i)
            victim->Ok[static_cast<std::size_t>(i)] =
                ReadMftBytes(static_cast<std::uint64_t>(firstRec + i) * rs,
                             victim->Bytes.data() + static_cast<std::size_t>(i) * rs, rs);
    }
    // Fixups once per record read from the volume, however often it is asked
    // for; a torn record comes back marked, never silently repaired.
    for (std::int64_t i = 0; i < count; ++i) {
        std::uint8_t *rec = victim->Bytes.data() + static_cast<std::size_t>(i) * rs;
        if (victim->Ok[static_cast<std::size_t>(i)] && std::memcmp(rec, "FILE", 4) == 0 && !ApplyFixups(rec, rs))
            std::memcpy(rec, "BAAD", 4);
    }
    return victim;
}

// Copies one record with its fixups applied into out, which must hold a full record. True means
// the bytes were read, not that the record is sound: a torn one comes back with the signature
// BAAD.
bool NtfsImage::ReadFixedRecord(std::int64_t number, std::uint8_t *out) {
    if (number < 0) return false;
    if (number >= mftRecords_) {
        // Past the records the bitmap covers (while $MFT is being bootstrapped).
        if (!ReadMftBytes(static_cast<std::uint64_t>(number) * geo_.BytesPerFileRecord, out, geo_.BytesPerFileRecord))
            return false;
        if (std::memcmp(out, "FILE", 4) == 0 && !ApplyFixups(out, geo_.BytesPerFileRecord)) std::memcpy(out, "BAAD", 4);
        return true;
    }
    const std::int64_t index = number / recordsPerChunk_;
    bool cached = false;
    for (const Chunk &c : chunks_) cached = cached || c.Index == index;
    // Whole chunks serve the long runs up and down the MFT; a record far from
    // the run (the base record of an extension record) is read alone, so it
    // does not throw away the chunk the run is in.
    auto near = [&](std::int64_t c) { return c >= 0 && index >= c - 1 && index <= c + 1; };
    // Two requests in a row near each other far from the run start a new run.
    const bool newRun = near(singleChunk_);
    singleChunk_ = index;
    if (!cached && streamChunk_ >= 0 && !near(streamChunk_) && !newRun) {
        const std::uint32_t rs = geo_.BytesPerFileRecord;
        // Each record number has one possible slot, so two numbers that share it replace each
        // other.
        Single &slot = singles_[static_cast<std::size_t>(number) % kSingles];
        if (slot.Number != number) {
            slot.Bytes.resize(rs);
            // Cleared before the read, so that a failure halfway does not leave overwritten bytes
            // under the old record's number.
            slot.Number = -1;
            if (!ReadMftBytes(static_cast<std::uint64_t>(number) * rs, slot.Bytes.data(), rs)) return false;
            if (std::memcmp(slot.Bytes.data(), "FILE", 4) == 0 && !ApplyFixups(slot.Bytes.data(), rs))
                std::memcpy(slot.Bytes.data(), "BAAD", 4);
            slot.Number = number;
        }
        std::memcpy(out, slot.Bytes.data(), rs);
        return true;
    }
    if (!cached) streamChunk_ = index;
    const Chunk *ch = ChunkFor(number);
    std::size_t i = static_cast<std::size_t>(number % recordsPerChunk_);
    if (!ch->Ok[i]) return false;
    std::memcpy(out, ch->Bytes.data() + i * geo_.BytesPerFileRecord, geo_.BytesPerFileRecord);
    return true;
}

// Fills out with a 12-byte header, the record number in 8 bytes and the record size in 4, followed
// by the record. When the requested record is not in use, the next lower one in use is returned
// instead, so the caller must compare the number in the header.
win::DWORD NtfsImage::FileRecord(std::int64_t number, std::uint8_t *out, std::size_t outSize, win::DWORD *returned) {
    if (returned) *returned = 0;
    if (number < 0) return win::ERROR_INVALID_PARAMETER;
    const std::uint32_t rs = geo_.BytesPerFileRecord;
    if (outSize < 12u + rs) return win::ERROR_INSUFFICIENT_BUFFER;
    std::int64_t n = InUseAtOrBelow(number);
    if (n < 0) return win::ERROR_FILE_NOT_FOUND;
    std::uint8_t *rec = out + 12;
    if (!ReadFixedRecord(n, rec)) return win::ERROR_IO_DEVICE;
    std::memcpy(out, &n, 8);
    std::memcpy(out + 8, &rs, 4);
    if (returned) *returned = 12 + rs;
    return win::ERROR_SUCCESS;
}

// The free cluster count is worked out on the first call and kept, as it means reading the whole
// cluster bitmap; a negative freeClusters_ means not yet counted. If the count fails, 0 is stored
// and it is not tried again.
win::DWORD NtfsImage::VolumeData(win::NTFS_VOLUME_DATA_BUFFER &d) {
    if (freeClusters_ < 0) {
        // Free clusters are the clear bits of $Bitmap's data.
        std::vector<std::uint8_t> rec(12 + geo_.BytesPerFileRecord);
        std::int64_t count = -1;
        // FileRecord may answer with a lower record, so the number is checked before the data is
        // taken as the cluster bitmap.
        if (FileRecord(6, rec.data(), rec.size(), nullptr) == 0 && U64(rec.data()) == 6) {
            ForEachAttribute(rec.data() + 12, geo_.BytesPerFileRecord, [&](const AttrView &a) {
                if (a.Type() != kAttrData || a.NameLength() != 0 || !a.NonResident() || a.length < 0x40) return true;
                std::vector<DataRun> runs;
                std::uint16_t mp = U16(a.p + 0x20);
                std::vector<std::uint8_t> bits;
                // Only the clusters the volume really has are counted.
                std::uint64_t have = std::min<std::uint64_t>(static_cast<std::uint64_t>(geo_.TotalClusters),
                                                             length_ / geo_.BytesPerCluster);
                std::uint64_t need = (have + 7) / 8;
                if (mp < a.length && DecodeMappingPairs(a.p + mp, a.p + a.length, 0, runs) &&
                    ReadNonResident(runs, std::min<std::uint64_t>(need, U64(a.p + 0x30)), bits)) {
                    std::int64_t used = 0;
                    std::int64_t total = std::min<std::int64_t>(geo_.TotalClusters, static_cast<std::int64_t>(bits.size()) * 8);
                    // Whole bytes are counted at once and the rest bit by bit, so that bits past
                    // the last cluster are ignored: for 20 clusters, two bytes and then bits 16 to
                    // 19.
                    for (std::int64_t i = 0; i < total / 8; ++i) used += __builtin_popcount(bits[static_cast<std::size_t>(i)]);
                    for (std::int64_t i = total / 8 * 8; i < total; ++i) used += (bits[static_cast<std::size_t>(i / 8)] >> (i % 8)) & 1;
                    count = geo_.TotalClusters - used;
                }
                return false;
            });
        }
        freeClusters_ = count < 0 ? 0 : count;
    }
    std::memset(&d, 0, sizeof d);
    d.VolumeSerialNumber = static_cast<std::int64_t>(geo_.Serial);
    d.NumberSectors = geo_.NumberSectors;
    d.TotalClusters = geo_.TotalClusters;
    d.FreeClusters = freeClusters_;
    d.TotalReserved = 0;
    d.BytesPerSector = geo_.BytesPerSector;
    d.BytesPerCluster = geo_.BytesPerCluster;
    d.BytesPerFileRecordSegment = geo_.BytesPerFileRecord;
    d.ClustersPerFileRecordSegment = geo_.ClustersPerFileRecord;
    d.MftValidDataLength = mftValidLength_;
    d.MftStartLcn = geo_.MftLcn;
    d.Mft2StartLcn = geo_.MftMirrLcn;
    d.MftZoneStart = 0;
    d.MftZoneEnd = 0;
    return win::ERROR_SUCCESS;
}

// Reads the volume name from record 3. The label is empty when the record cannot be had or holds
// no resident name.
std::u16string NtfsImage::Label() {
    std::vector<std::uint8_t> rec(12 + geo_.BytesPerFileRecord);
    std::u16string label;
    if (FileRecord(3, rec.data(), rec.size(), nullptr) != 0 || U64(rec.data()) != 3) return label;
    ForEachAttribute(rec.data() + 12, geo_.BytesPerFileRecord, [&](const AttrView &a) {
        if (a.Type() != kAttrVolumeName) return true;
        const std::uint8_t *v;
        std::uint32_t len;
        if (a.Value(v, len))
            for (std::uint32_t i = 0; i + 1 < len; i += 2) label.push_back(static_cast<char16_t>(U16(v + i)));
        return false;
    });
    (void)kAttrStandardInfo;
    return label;
}

} // namespace platform
