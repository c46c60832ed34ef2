#include "platform/standin/NtfsImage.h"

#include "ntfs/Records.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace platform {

namespace {

constexpr std::uint64_t kMaxAttributeList = 256 * 1024;

// What the pass over a bare $MFT file found (the records in use, the
// extension records by base), kept while its source is open: the drive's
// file is opened again by every reader (the volume questions, each walker),
// and each pass would read the whole file once more.
struct BareIndex {
    std::weak_ptr<const ByteSource> Source;
    std::uint32_t RecordSize = 0;
    std::vector<std::uint64_t> InUse;
    std::vector<std::pair<std::int64_t, std::int64_t>> Extensions;
};
std::mutex g_bareIndexLock;
std::vector<BareIndex> g_bareIndexes; // one per bare $MFT source open
// Record numbers are kept as signed 32-bit values further up.
constexpr std::uint64_t kMaxMftRecords = std::uint64_t{1} << 31;
// $MFT comes off the volume in windows this large, each in one request: a
// disk serves them at its sequential speed. A stretch of the walk over 1 KiB
// records (TNTFSVolume::WalkStretchRecords) is one window, so each walker
// reads its own, beside the other, and the stretches are claimed in order.
constexpr std::uint64_t kWindowBytes = std::uint64_t{4} << 20;
// Larger records still get a stretch to a window, so that the walk down a
// stretch never goes from window to window backwards.
constexpr std::int64_t kWindowRecords = 4096;
constexpr std::size_t kWindowAlign = std::size_t{2} << 20;
// Windows kept at once: one per walking thread. A window is never held
// twice, and never the whole of $MFT.
constexpr std::size_t kMaxWindows = 2;
// Records a walk down $MFT may pass over between two requests (records not in use).
constexpr std::int64_t kWalkGap = 64;

// Applies a record's fixups; a torn record is marked "BAAD", never silently
// repaired.
void FixUp(std::uint8_t *rec, std::size_t size) {
    if (ntfs::Bytes(rec, size).StartsWith("FILE", 4) && !ntfs::ApplyFixups(rec, size)) std::memcpy(rec, "BAAD", 4);
}

} // namespace

// ---------------------------------------------------------------- mapping pairs

bool DecodeMappingPairs(const std::uint8_t *begin, const std::uint8_t *end, std::int64_t vcn,
                        std::vector<DataRun> &runs) {
    if (vcn < 0 || end < begin) return false;
    ntfs::MappingPairsWalk walk(ntfs::Bytes(begin, static_cast<std::size_t>(end - begin)));
    for (ntfs::MappingPair pair; walk.Next(pair);) {
        const auto length = static_cast<std::int64_t>(pair.Length);
        if (walk.LengthBytes() == 0 || length <= 0 || (!pair.Sparse && pair.Lcn < 0)) return false;
        runs.push_back({vcn, length, pair.Sparse ? -1 : pair.Lcn});
        if (length > INT64_MAX - vcn) return false;
        vcn += length;
    }
    return !walk.Malformed();
}

bool DecodeMappingPairs(ntfs::Bytes pairs, std::int64_t startVcn, std::vector<DataRun> &runs) {
    return !pairs.empty() && DecodeMappingPairs(pairs.data(), pairs.data() + pairs.size(), startVcn, runs);
}

// ---------------------------------------------------------------- NtfsImage

std::unique_ptr<NtfsImage> NtfsImage::Open(std::shared_ptr<ByteSource> source, std::uint64_t offset,
                                           std::uint64_t length, std::string *error) {
    std::unique_ptr<NtfsImage> img(new NtfsImage());
    img->src_ = std::move(source);
    img->offset_ = offset;
    img->length_ = length;
    std::uint8_t boot[512];
    if (!img->ReadVolume(0, boot, sizeof boot)) {
        if (error) *error = "cannot read the boot sector";
        return nullptr;
    }
    if (!ntfs::ParseNtfsBootSector(ntfs::Bytes(boot, sizeof boot), img->geo_, error)) return nullptr;
    if (!img->Bootstrap(error)) return nullptr;
    return img;
}

namespace {

// The record size a bare $MFT's first record gives, 0 when it does not start
// with the record of $MFT.
std::uint32_t BareMftRecordSize(const ByteSource &source) {
    std::uint8_t head[ntfs::record::BaseReference + 8] = {};
    if (!source.Read(0, head, sizeof head)) return 0;
    const std::uint32_t size = ntfs::FileRecord(ntfs::Bytes(head, sizeof head)).BytesAllocated();
    if (size < 256 || size > 65536 || (size & (size - 1)) != 0 || size > source.Size()) return 0;
    std::vector<std::uint8_t> rec(size);
    if (!source.Read(0, rec.data(), size) || !ntfs::Bytes(rec.data(), size).StartsWith("FILE", 4) ||
        !ntfs::ApplyFixups(rec.data(), size))
        return 0;
    const ntfs::FileRecord record(ntfs::Bytes(rec.data(), size));
    if (!record.IsValid() || !record.InUse() || record.BaseReference() != 0) return 0;
    // Named $MFT; or, in a fragmented $MFT, its name moved to an extension
    // record that its attribute list names.
    bool listed = false;
    ntfs::AttributeWalk walk = record.Attributes();
    for (ntfs::Attribute a; walk.Next(a);) {
        listed = listed || a.Type() == ntfs::type::AttributeList;
        ntfs::FileName fn;
        if (a.Type() != ntfs::type::FileName || !ntfs::ReadFileName(a, fn)) continue;
        std::u16string name;
        fn.AppendName(name);
        return name == u"$MFT" ? size : 0;
    }
    // The next record ($MFTMirr) is a file record too.
    std::uint8_t next[4] = {};
    const bool followed = source.Read(size, next, sizeof next) && ntfs::Bytes(next, sizeof next).StartsWith("FILE", 4);
    return listed && followed ? size : 0;
}

} // namespace

bool NtfsImage::IsBareMft(const ByteSource &source) { return BareMftRecordSize(source) != 0; }

std::unique_ptr<NtfsImage> NtfsImage::OpenBareMft(std::shared_ptr<ByteSource> source, std::uint32_t clusterSize,
                                                  std::string *error) {
    const std::uint32_t rs = BareMftRecordSize(*source);
    if (rs == 0) {
        if (error) *error = "not a $MFT file: it does not start with the record of $MFT";
        return nullptr;
    }
    std::unique_ptr<NtfsImage> img(new NtfsImage());
    img->bare_ = true;
    img->src_ = std::move(source);
    img->length_ = img->src_->Size();
    NtfsGeometry &g = img->geo_;
    g.BytesPerSector = 512;
    g.BytesPerCluster = clusterSize;
    g.BytesPerFileRecord = rs;
    g.ClustersPerFileRecord = rs >= clusterSize ? rs / clusterSize : 0;
    // No volume bounds the runs: any cluster number a record names counts,
    // kept where its byte offset fits in 63 bits.
    g.TotalClusters = static_cast<std::int64_t>((std::uint64_t{1} << 62) / clusterSize);
    g.NumberSectors = 0;
    const std::uint64_t records = img->length_ / rs;
    if (records >= kMaxMftRecords) {
        if (error) *error = kTooManyRecords;
        return nullptr;
    }
    // The file is $MFT's data: its records lie one after another from byte 0.
    img->mftRuns_.push_back({0, static_cast<std::int64_t>((img->length_ + clusterSize - 1) / clusterSize), 0});
    img->mftRecords_ = static_cast<std::int64_t>(records);
    img->mftValidLength_ = static_cast<std::int64_t>(records * rs);
    img->freeClusters_ = 0;
    img->MeasureBareMftReach();
    if (!img->MarkInUseRecords(error)) return nullptr;
    img->recordsPerWindow_ = std::max(kWindowRecords, static_cast<std::int64_t>(kWindowBytes / rs));
    img->windows_ = std::make_shared<Windows>();
    return img;
}

// Without the volume's $MFT bitmap, a record is in use when its header says so.
bool NtfsImage::MarkInUseRecords(std::string *error) {
    const std::uint32_t rs = geo_.BytesPerFileRecord;
    {
        std::lock_guard<std::mutex> lock(g_bareIndexLock);
        std::erase_if(g_bareIndexes, [](const BareIndex &i) { return i.Source.expired(); });
        for (const BareIndex &i : g_bareIndexes) {
            if (i.Source.lock() != src_ || i.RecordSize != rs) continue;
            mftBitmap_ = i.InUse;
            extensions_ = i.Extensions;
            return true;
        }
    }
    mftBitmap_.assign(static_cast<std::size_t>((mftRecords_ + 63) / 64), 0);
    std::vector<std::uint8_t> block;
    const std::int64_t perBlock = std::max<std::int64_t>(static_cast<std::int64_t>(kWindowBytes / rs), 1);
    for (std::int64_t first = 0; first < mftRecords_; first += perBlock) {
        const std::int64_t count = std::min(perBlock, mftRecords_ - first);
        block.resize(static_cast<std::size_t>(count) * rs);
        if (!src_->Read(static_cast<std::uint64_t>(first) * rs, block.data(), block.size())) {
            if (error) *error = "cannot read the $MFT file";
            return false;
        }
        for (std::int64_t i = 0; i < count; ++i) {
            const ntfs::FileRecord rec(ntfs::Bytes(block.data() + static_cast<std::size_t>(i) * rs, rs));
            if (!rec.IsValid() || !rec.InUse()) continue;
            mftBitmap_[static_cast<std::size_t>((first + i) / 64)] |= std::uint64_t{1} << ((first + i) % 64);
            if (rec.BaseReference() != 0)
                extensions_.emplace_back(static_cast<std::int64_t>(ntfs::RecordNumberOf(rec.BaseReference())),
                                         first + i);
        }
    }
    std::sort(extensions_.begin(), extensions_.end());
    std::lock_guard<std::mutex> lock(g_bareIndexLock);
    g_bareIndexes.push_back({src_, rs, mftBitmap_, extensions_});
    return true;
}

std::vector<std::int64_t> NtfsImage::ExtensionRecords(std::int64_t base) const {
    std::vector<std::int64_t> found;
    auto it = std::lower_bound(extensions_.begin(), extensions_.end(), std::make_pair(base, std::int64_t{-1}));
    for (; it != extensions_.end() && it->first == base; ++it) found.push_back(it->second);
    return found;
}

bool NtfsImage::ReadVolume(std::uint64_t offset, void *buffer, std::size_t length) const {
    if (offset > length_ || length > length_ - offset) return false;
    return src_->Read(offset_ + offset, buffer, length);
}

bool NtfsImage::ReadNonResident(const std::vector<DataRun> &runs, std::uint64_t size,
                                std::vector<std::uint8_t> &out) const {
    // Metadata read this way is small and lies inside the volume; refuse sizes
    // no real volume has before allocating them.
    if (size > (std::uint64_t{1} << 31) || size > length_) return false;
    out.assign(size, 0);
    const std::uint64_t c = geo_.BytesPerCluster;
    for (const DataRun &r : runs) {
        // A run starting past the value (or past 2^64 bytes) holds none of it.
        if (r.Vcn < 0 || static_cast<std::uint64_t>(r.Vcn) >= (size + c - 1) / c) continue;
        const std::uint64_t start = static_cast<std::uint64_t>(r.Vcn) * c;
        const std::uint64_t clusters =
            std::min<std::uint64_t>(static_cast<std::uint64_t>(r.Length), (size - start + c - 1) / c);
        if (r.Lcn < 0) continue;
        std::uint64_t at = 0;
        if (!geo_.ClusterOffset(r.Lcn, clusters, at)) return false;
        if (!ReadVolume(at, out.data() + start, std::min<std::uint64_t>(clusters * c, size - start))) return false;
    }
    return true;
}

const char *const NtfsImage::kTooManyRecords = "more than 2^31 MFT records: outside what Volarix handles";

struct NtfsImage::Piece {
    std::uint32_t Type = 0;
    std::vector<DataRun> Runs;
    std::int64_t LowVcn = 0;
    std::uint64_t DataSize = 0, InitSize = 0;
    bool Resident = false;
    std::vector<std::uint8_t> Value;
};

// A $MFT file cut short (a failed copy) holds fewer bytes than its own record
// says $MFT has: the rest could not be reached. Which of the missing records
// were in use cannot be told without the volume's $MFT bitmap.
void NtfsImage::MeasureBareMftReach() {
    const std::uint32_t rs = geo_.BytesPerFileRecord;
    std::vector<std::uint8_t> first(rs);
    if (!src_->Read(0, first.data(), rs) || !ntfs::ApplyFixups(first.data(), rs)) return;
    std::vector<Piece> pieces;
    CollectPieces(ntfs::Bytes(first.data(), rs), pieces, nullptr);
    for (const Piece &p : pieces) {
        if (p.Type != ntfs::type::Data || p.Resident || p.LowVcn != 0) continue;
        const std::uint64_t size = std::min(p.DataSize, p.InitSize);
        const auto held = static_cast<std::uint64_t>(mftValidLength_);
        unreachableMftBytes_ = size > held ? size - held : 0;
    }
}

bool NtfsImage::ReadFirstMftRecord(std::vector<std::uint8_t> &rec, std::string *error) {
    const std::uint32_t rs = geo_.BytesPerFileRecord;
    int unread = 0; // copies that could not be read at all
    auto readAt = [&](std::int64_t lcn) {
        std::uint64_t at = 0;
        if (!geo_.ClusterOffset(lcn, 1, at)) return false;
        if (!ReadVolume(at, rec.data(), rs)) {
            ++unread;
            return false;
        }
        return ntfs::Bytes(rec.data(), rs).StartsWith("FILE", 4) && ntfs::ApplyFixups(rec.data(), rs);
    };
    // Record 0 sits at the start of $MFT; its mirror serves when it is damaged.
    if (readAt(geo_.MftLcn)) return true;
    const bool mirrorInside = ntfs::ClustersInside(geo_.MftMirrLcn, 1, geo_.TotalClusters);
    const bool mirror = geo_.MftMirrLcn > 0 && mirrorInside;
    if (mirror && readAt(geo_.MftMirrLcn)) return true;
    if (error)
        *error = unread == (mirror ? 2 : 1) ? "cannot read the first record of $MFT"
                 : geo_.MftMirrLcn > 0 && !mirrorInside
                     ? "the first record of $MFT is damaged, and its mirror lies outside the volume"
                     : "the first record of $MFT is damaged";
    return false;
}

bool NtfsImage::CollectPieces(ntfs::Bytes rec, std::vector<Piece> &pieces, std::vector<std::uint8_t> *attrList) const {
    bool ok = true;
    ntfs::AttributeWalk walk = ntfs::FileRecord(rec).Attributes();
    for (ntfs::Attribute a; walk.Next(a);) {
        const std::uint32_t t = a.Type();
        if (t == ntfs::type::AttributeList && attrList) {
            if (!a.IsNonResident()) {
                const ntfs::Bytes v = a.Value();
                attrList->assign(v.data(), v.data() + v.size());
            } else if (a.HasNonResidentHeader()) {
                std::vector<DataRun> runs;
                const ntfs::Bytes pairs = a.MappingPairs();
                const auto size = static_cast<std::uint64_t>(a.DataSize());
                // A real attribute list is far smaller; a larger one is damage.
                if (size > kMaxAttributeList) ok = false;
                else if (DecodeMappingPairs(pairs, 0, runs))
                    ok = ReadNonResident(runs, size, *attrList) && ok;
            }
        }
        if ((t != ntfs::type::Data && t != ntfs::type::Bitmap) || a.NameLength() != 0) continue;
        Piece pc;
        pc.Type = t;
        pc.Resident = !a.IsNonResident();
        if (pc.Resident) {
            const ntfs::Bytes v = a.Value();
            pc.Value.assign(v.data(), v.data() + v.size());
            pc.DataSize = pc.Value.size();
        } else if (a.HasNonResidentHeader()) {
            pc.LowVcn = a.LowestVcn();
            pc.DataSize = static_cast<std::uint64_t>(a.DataSize());
            pc.InitSize = static_cast<std::uint64_t>(a.InitializedSize());
            const ntfs::Bytes pairs = a.MappingPairs();
            if (!DecodeMappingPairs(pairs, pc.LowVcn, pc.Runs)) ok = false;
        } else {
            ok = false;
        }
        pieces.push_back(std::move(pc));
    }
    return ok;
}

void NtfsImage::SetMftRuns(const std::vector<Piece> &pieces) {
    // A run outside the volume maps nothing that can be read: its records are
    // unreadable, and byte offsets inside the runs stay within 64 bits.
    const std::int64_t clusters = geo_.TotalClusters;
    auto sane = [&](const DataRun &r) {
        return r.Vcn >= 0 && r.Length > 0 && r.Length <= clusters && r.Vcn <= clusters - r.Length &&
               (r.Lcn < 0 || ntfs::ClustersInside(r.Lcn, static_cast<std::uint64_t>(r.Length), clusters));
    };
    mftRuns_.clear();
    for (const Piece &p : pieces)
        if (p.Type == ntfs::type::Data && !p.Resident)
            for (const DataRun &r : p.Runs)
                if (sane(r)) mftRuns_.push_back(r);
    std::sort(mftRuns_.begin(), mftRuns_.end(), [](const DataRun &a, const DataRun &b) { return a.Vcn < b.Vcn; });
    for (auto &one : singles_) one.Number = -1;
}

void NtfsImage::CollectExtensionPieces(const std::vector<std::uint8_t> &attrList, std::vector<Piece> &pieces) {
    // A fragmented $MFT keeps the rest of its runs in extension records.
    std::vector<std::int64_t> segments;
    ntfs::AttributeListWalk walk(ntfs::Bytes(attrList.data(), attrList.size()));
    for (ntfs::AttributeListEntry e; walk.Next(e);) {
        const std::int64_t seg = e.Segment();
        if ((e.Type() == ntfs::type::Data || e.Type() == ntfs::type::Bitmap) && e.NameLength() == 0 && seg != 0 &&
            std::find(segments.begin(), segments.end(), seg) == segments.end())
            segments.push_back(seg);
    }
    const std::uint32_t rs = geo_.BytesPerFileRecord;
    std::vector<std::uint8_t> ext(rs);
    for (std::int64_t seg : segments) {
        const ntfs::FileRecord record(ntfs::Bytes(ext.data(), rs));
        if (!ReadFixedRecord(seg, ext.data()) || !record.bytes().StartsWith("FILE", 4)) continue;
        // $MFT's extension records point at record 0: only the sequence number is set.
        if (record.BaseReference() == 0 || !CollectPieces(record.bytes(), pieces, nullptr)) continue;
        SetMftRuns(pieces);
    }
}

bool NtfsImage::ReadMftBitmap(const std::vector<Piece> &pieces, std::string *error) {
    auto bad = [&](const std::string &why) {
        if (error) *error = why;
        return false;
    };
    // $MFT:$BITMAP says which records are in use.
    std::vector<std::uint8_t> bits;
    for (const Piece &p : pieces) {
        if (p.Type != ntfs::type::Bitmap) continue;
        if (p.Resident) {
            bits = p.Value;
        } else if (p.LowVcn == 0) {
            if (p.DataSize >= kMaxMftRecords / 8) return bad(kTooManyRecords);
            std::vector<DataRun> runs;
            // Bits past the last record say nothing: they are not read.
            const std::uint64_t size =
                std::min<std::uint64_t>(p.DataSize, (static_cast<std::uint64_t>(mftRecords_) + 63) / 64 * 8);
            for (const Piece &q : pieces)
                if (q.Type == ntfs::type::Bitmap && !q.Resident) runs.insert(runs.end(), q.Runs.begin(), q.Runs.end());
            if (!ReadNonResident(runs, size, bits)) return bad("the bitmap of $MFT cannot be read");
        }
        break;
    }
    if (bits.empty()) return bad("$MFT has no bitmap");
    const std::int64_t usable = std::min<std::int64_t>(mftRecords_, static_cast<std::int64_t>(bits.size()) * 8);
    mftBitmap_.assign(static_cast<std::size_t>((usable + 63) / 64), 0);
    for (std::int64_t i = 0; i < usable; i += 8) {
        const std::uint8_t b = bits[static_cast<std::size_t>(i / 8)];
        mftBitmap_[static_cast<std::size_t>(i / 64)] |= static_cast<std::uint64_t>(b) << (i % 64);
    }
    if (usable % 64) mftBitmap_.back() &= (std::uint64_t{1} << (usable % 64)) - 1;
    mftRecords_ = usable;
    if (mftRecords_ == 0) return bad("$MFT holds no records");
    return true;
}

bool NtfsImage::Bootstrap(std::string *error) {
    auto bad = [&](const std::string &why) {
        if (error) *error = why;
        return false;
    };
    const std::uint32_t rs = geo_.BytesPerFileRecord;
    std::vector<std::uint8_t> rec(rs);
    if (!ReadFirstMftRecord(rec, error)) return false;

    std::vector<Piece> pieces;
    std::vector<std::uint8_t> attrList;
    if (!CollectPieces(ntfs::Bytes(rec.data(), rs), pieces, &attrList)) return bad("$MFT's own attributes are damaged");
    SetMftRuns(pieces);
    const Piece *first = nullptr;
    for (const Piece &p : pieces)
        if (p.Type == ntfs::type::Data && !p.Resident && p.LowVcn == 0) first = &p;
    if (!first) return bad("$MFT has no data attribute");
    const std::uint64_t dataSize = first->DataSize, initSize = first->InitSize;
    if (dataSize / rs >= kMaxMftRecords) return bad(kTooManyRecords);
    // The records of $MFT lie inside the volume as its boot sector gives it;
    // those past the end of the source are walked too, and found unreadable.
    const std::uint64_t c = geo_.BytesPerCluster;
    const auto clusters = static_cast<std::uint64_t>(std::max<std::int64_t>(geo_.TotalClusters, 0));
    const std::uint64_t volumeBytes = clusters > UINT64_MAX / c ? UINT64_MAX : clusters * c;
    mftRecords_ = static_cast<std::int64_t>(std::min(dataSize, volumeBytes) / rs);
    if (!attrList.empty()) CollectExtensionPieces(attrList, pieces);
    if (!ReadMftBitmap(pieces, error)) return false;
    // Valid data past the end of $MFT would send a walk to records that do not exist.
    mftValidLength_ =
        static_cast<std::int64_t>(std::min<std::uint64_t>(initSize, static_cast<std::uint64_t>(mftRecords_) * rs));
    MeasureReach(std::min(dataSize, initSize));
    // Only now are $MFT's runs whole: the windows start here.
    recordsPerWindow_ = std::max(kWindowRecords, static_cast<std::int64_t>(kWindowBytes / rs));
    windows_ = std::make_shared<Windows>();
    return true;
}

void NtfsImage::MeasureReach(std::uint64_t size) {
    // The bytes of $MFT the source holds, merged (a sparse run holds none:
    // records are always stored).
    const std::uint64_t c = geo_.BytesPerCluster, rs = geo_.BytesPerFileRecord;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> held;
    for (const DataRun &r : mftRuns_) {
        if (r.Lcn < 0) continue;
        const std::uint64_t at = static_cast<std::uint64_t>(r.Lcn) * c, start = static_cast<std::uint64_t>(r.Vcn) * c;
        if (at < length_)
            held.emplace_back(start, start + std::min(static_cast<std::uint64_t>(r.Length) * c, length_ - at));
    }
    std::sort(held.begin(), held.end());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> merged;
    for (const auto &h : held) {
        if (merged.empty() || h.first > merged.back().second) merged.push_back(h);
        else
            merged.back().second = std::max(merged.back().second, h.second);
    }
    std::uint64_t reached = 0;
    for (const auto &[from, to] : merged) reached += from >= size ? 0 : std::min(to, size) - from;
    unreachableMftBytes_ = size - std::min(size, reached);
    // Records in use with a byte the source does not hold are never asked
    // for: they are counted here instead of failing one by one (a crafted
    // volume may claim millions). The system records stay, for the walk to
    // meet (an unreadable root stands in for itself).
    unreachableRecords_ = 0;
    if (unreachableMftBytes_ == 0) return;
    auto drop = [&](std::uint64_t gapFrom, std::uint64_t gapTo) {
        const std::int64_t first = std::max<std::int64_t>(16, static_cast<std::int64_t>(gapFrom / rs));
        const std::int64_t last = std::min<std::int64_t>(static_cast<std::int64_t>(mftBitmap_.size()) * 64,
                                                         static_cast<std::int64_t>((gapTo + rs - 1) / rs));
        for (std::int64_t n = first; n < last;) {
            const unsigned bit = static_cast<unsigned>(n % 64);
            const std::int64_t take = std::min<std::int64_t>(64 - bit, last - n);
            const std::uint64_t mask = (take == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << take) - 1) << bit;
            std::uint64_t &word = mftBitmap_[static_cast<std::size_t>(n / 64)];
            unreachableRecords_ += std::popcount(word & mask);
            word &= ~mask;
            n += take;
        }
    };
    const auto valid = static_cast<std::uint64_t>(mftValidLength_);
    std::uint64_t from = 0;
    for (const auto &[start, to] : merged) {
        if (start > from) drop(from, std::min(start, valid));
        from = std::max(from, to);
    }
    if (from < valid) drop(from, valid);
}

std::int64_t NtfsImage::InUseAtOrBelow(std::int64_t n) const {
    if (n < 0) return -1;
    if (n >= mftRecords_) n = mftRecords_ - 1;
    std::int64_t w = n / 64;
    std::uint64_t word = mftBitmap_[static_cast<std::size_t>(w)];
    unsigned bit = static_cast<unsigned>(n % 64);
    if (bit < 63) word &= (std::uint64_t{2} << bit) - 1;
    for (;;) {
        if (word) return w * 64 + 63 - std::countl_zero(word);
        if (--w < 0) return -1;
        word = mftBitmap_[static_cast<std::size_t>(w)];
    }
}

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

template <class F> bool NtfsImage::ForMftPieces(std::uint64_t pos, std::size_t length, F &&f) const {
    const std::uint64_t c = geo_.BytesPerCluster;
    while (length > 0) {
        std::int64_t vcn = static_cast<std::int64_t>(pos / c);
        auto it = std::upper_bound(mftRuns_.begin(), mftRuns_.end(), vcn,
                                   [](std::int64_t v, const DataRun &r) { return v < r.Vcn; });
        if (it == mftRuns_.begin()) return false;
        --it;
        if (vcn >= it->Vcn + it->Length) return false;
        std::uint64_t inRun = pos - static_cast<std::uint64_t>(it->Vcn) * c;
        std::uint64_t avail = static_cast<std::uint64_t>(it->Length) * c - inRun;
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(avail, length));
        const std::int64_t at =
            it->Lcn < 0 ? -1 : static_cast<std::int64_t>(static_cast<std::uint64_t>(it->Lcn) * c + inRun);
        if (!f(at, n)) return false;
        pos += n;
        length -= n;
    }
    return true;
}

bool NtfsImage::ReadMftBytes(std::uint64_t pos, std::uint8_t *out, std::size_t length) {
    return ForMftPieces(pos, length, [&](std::int64_t at, std::size_t n) {
        if (at < 0) std::memset(out, 0, n);
        else if (!ReadVolume(static_cast<std::uint64_t>(at), out, n))
            return false;
        out += n;
        return true;
    });
}

// ---------------------------------------------------------------- $MFT windows

// Records of $MFT as they came off the volume.
struct NtfsImage::Window {
    std::int64_t Index = -1;
    // Not cleared first: every byte is read from the volume before use.
    struct Free {
        void operator()(std::uint8_t *p) const { ::operator delete (p, std::align_val_t{kWindowAlign}); }
    };
    std::unique_ptr<std::uint8_t, Free> Bytes;
    std::vector<std::uint8_t> Ok; // per record: all its bytes could be read
    std::uint64_t Stamp = 0;
    int Pins = 0; // handles whose walk is in it
    bool Loading = false;
};

// The windows of one volume, shared by its open handles: the walkers on both
// threads are served from the same forward reads.
struct NtfsImage::Windows {
    std::mutex Lock;
    std::condition_variable Loaded;
    std::vector<std::unique_ptr<Window>> Slots;
    std::uint64_t Stamp = 0;
    std::int64_t Frontier = -1; // the highest window read so far
};

NtfsImage::~NtfsImage() { Unpin(); }

void NtfsImage::ShareRecordsWith(const NtfsImage &other) {
    auto same = [](const DataRun &a, const DataRun &b) {
        return a.Vcn == b.Vcn && a.Length == b.Length && a.Lcn == b.Lcn;
    };
    if (!windows_ || !other.windows_ || pinned_ || geo_.BytesPerFileRecord != other.geo_.BytesPerFileRecord ||
        mftRecords_ != other.mftRecords_ ||
        !std::equal(mftRuns_.begin(), mftRuns_.end(), other.mftRuns_.begin(), other.mftRuns_.end(), same))
        return;
    windows_ = other.windows_;
}

void NtfsImage::Unpin() {
    if (!pinned_) return;
    std::lock_guard<std::mutex> lock(windows_->Lock);
    --pinned_->Pins;
    pinned_ = nullptr;
}

// A window no walk is in, the least recently used; a new one while there are
// fewer than kMaxWindows. Null when every window is in use. Called locked.
NtfsImage::Window *NtfsImage::ClaimWindow() {
    Window *victim = nullptr;
    for (auto &w : windows_->Slots)
        if (w->Pins == 0 && !w->Loading && (!victim || w->Stamp < victim->Stamp)) victim = w.get();
    if (windows_->Slots.size() < kMaxWindows && (!victim || victim->Index >= 0)) {
        windows_->Slots.push_back(std::make_unique<Window>());
        victim = windows_->Slots.back().get();
    }
    return victim;
}

void NtfsImage::FillWindow(Window &w, std::int64_t index) {
    const std::uint32_t rs = geo_.BytesPerFileRecord;
    const std::int64_t first = index * recordsPerWindow_;
    const std::int64_t count = std::min(recordsPerWindow_, mftRecords_ - first);
    // Aligned to large pages, so that the window takes whole ones: a first
    // touch of a small page costs far more per byte.
    if (!w.Bytes)
        w.Bytes.reset(static_cast<std::uint8_t *>(
            ::operator new (static_cast<std::size_t>(recordsPerWindow_) * rs, std::align_val_t{kWindowAlign})));
    w.Ok.assign(static_cast<std::size_t>(recordsPerWindow_), 0);
    // One read for the whole window; on failure record by record, so a bad
    // stretch only costs the records inside it.
    if (ReadMftBytes(static_cast<std::uint64_t>(first) * rs, w.Bytes.get(), static_cast<std::size_t>(count) * rs)) {
        std::fill(w.Ok.begin(), w.Ok.begin() + count, 1);
    } else {
        for (std::int64_t i = 0; i < count; ++i)
            w.Ok[static_cast<std::size_t>(i)] = ReadMftBytes(static_cast<std::uint64_t>(first + i) * rs,
                                                             w.Bytes.get() + static_cast<std::size_t>(i) * rs, rs);
    }
}

void NtfsImage::HintWindow(std::int64_t index) const {
    const std::int64_t first = index * recordsPerWindow_;
    if (index < 0 || first >= mftRecords_) return;
    const std::uint64_t rs = geo_.BytesPerFileRecord;
    const auto bytes =
        static_cast<std::size_t>(std::min(recordsPerWindow_, mftRecords_ - first) * static_cast<std::int64_t>(rs));
    ForMftPieces(static_cast<std::uint64_t>(first) * rs, bytes, [&](std::int64_t at, std::size_t n) {
        if (at >= 0 && static_cast<std::uint64_t>(at) < length_)
            src_->WillNeed(offset_ + static_cast<std::uint64_t>(at),
                           std::min<std::uint64_t>(n, length_ - static_cast<std::uint64_t>(at)));
        return true;
    });
}

bool NtfsImage::CopyRecord(const Window &w, std::int64_t number, std::uint8_t *out) const {
    const std::uint32_t rs = geo_.BytesPerFileRecord;
    const auto i = static_cast<std::size_t>(number - w.Index * recordsPerWindow_);
    if (!w.Ok[i]) return false;
    // The fixups go on the copy, which is in the cache by now; a torn record
    // comes back marked, never silently repaired.
    std::memcpy(out, w.Bytes.get() + i * rs, rs);
    FixUp(out, rs);
    return true;
}

bool NtfsImage::ReadOutsideWindow(std::int64_t number, std::uint8_t *out) {
    const std::int64_t index = number / recordsPerWindow_;
    std::unique_lock<std::mutex> lock(windows_->Lock);
    // The walk moves on to a window next to its own, or to one of the next
    // two no walker has read yet (a stretch claimed past the others'), or a
    // walk starts: two requests in a row going down close to each other. Any
    // other request (the base record of an extension record, the few records
    // a short-lived handle asks for) moves no walk and costs no window.
    const std::int64_t frontier = windows_->Frontier;
    const bool walk = (streamWindow_ >= 0 && index >= streamWindow_ - 1 && index <= streamWindow_ + 1) ||
                      (frontier >= 0 && index > frontier && index <= frontier + 2) ||
                      (number < singleNumber_ && singleNumber_ - number <= kWalkGap);
    singleNumber_ = number;
    Window *w = nullptr;
    for (auto &slot : windows_->Slots)
        if (slot->Index == index) w = slot.get();
    if (!walk) {
        if (w && !w->Loading) return CopyRecord(*w, number, out);
        lock.unlock();
        return ReadSingle(number, out);
    }
    if (pinned_) --pinned_->Pins;
    pinned_ = nullptr;
    const bool load = !w;
    if (load) {
        w = ClaimWindow();
        if (!w) {
            lock.unlock();
            return ReadSingle(number, out);
        }
        w->Index = index;
        w->Loading = true;
        windows_->Frontier = std::max(frontier, index);
    }
    ++w->Pins;
    pinned_ = w;
    w->Stamp = ++windows_->Stamp;
    const bool down = streamWindow_ > index;
    streamWindow_ = index;
    if (load) {
        lock.unlock();
        FillWindow(*w, index);
        // The next window of the walk comes off the disk while this one is walked.
        HintWindow(down ? index - 1 : index + 1);
        lock.lock();
        w->Loading = false;
        windows_->Loaded.notify_all();
    }
    windows_->Loaded.wait(lock, [&] { return !w->Loading; });
    lock.unlock();
    return CopyRecord(*w, number, out);
}

bool NtfsImage::ReadSingle(std::int64_t number, std::uint8_t *out) {
    const std::uint32_t rs = geo_.BytesPerFileRecord;
    Single &slot = singles_[static_cast<std::size_t>(number) % kSingles];
    if (slot.Number != number) {
        slot.Bytes.resize(rs);
        slot.Number = -1;
        if (!ReadMftBytes(static_cast<std::uint64_t>(number) * rs, slot.Bytes.data(), rs)) return false;
        FixUp(slot.Bytes.data(), rs);
        slot.Number = number;
    }
    std::memcpy(out, slot.Bytes.data(), rs);
    return true;
}

bool NtfsImage::ReadFixedRecord(std::int64_t number, std::uint8_t *out) {
    if (number < 0) return false;
    const std::uint32_t rs = geo_.BytesPerFileRecord;
    if (number >= mftRecords_ || !windows_) {
        // Past the records the bitmap covers, or while $MFT is being bootstrapped.
        if (!ReadMftBytes(static_cast<std::uint64_t>(number) * rs, out, rs)) return false;
        FixUp(out, rs);
        return true;
    }
    // The window of the walk needs no lock: while pinned it is never reused.
    if (pinned_ && pinned_->Index == number / recordsPerWindow_) return CopyRecord(*pinned_, number, out);
    return ReadOutsideWindow(number, out);
}

win::DWORD NtfsImage::FileRecord(std::int64_t number, std::uint8_t *out, std::size_t outSize, win::DWORD *returned) {
    namespace fo = ntfs::fileoutput;
    if (returned) *returned = 0;
    if (number < 0) return win::ERROR_INVALID_PARAMETER;
    const std::uint32_t rs = geo_.BytesPerFileRecord;
    if (outSize < fo::FileRecord + rs) return win::ERROR_INSUFFICIENT_BUFFER;
    const std::int64_t n = InUseAtOrBelow(number);
    if (n < 0) return win::ERROR_FILE_NOT_FOUND;
    if (!ReadFixedRecord(n, out + fo::FileRecord)) {
        // The record that could not be read, so that a walk counts it once
        // and goes on below it (the system's own request names none).
        std::memcpy(out + fo::FileReferenceNumber, &n, sizeof n);
        return win::ERROR_IO_DEVICE;
    }
    std::memcpy(out + fo::FileReferenceNumber, &n, sizeof n);
    std::memcpy(out + fo::FileRecordLength, &rs, sizeof rs);
    if (returned) *returned = static_cast<win::DWORD>(fo::FileRecord + rs);
    return win::ERROR_SUCCESS;
}

std::int64_t NtfsImage::CountFreeClusters() {
    // Free clusters are the clear bits of $Bitmap's data.
    std::vector<std::uint8_t> out(ntfs::fileoutput::FileRecord + geo_.BytesPerFileRecord);
    if (FileRecord(6, out.data(), out.size(), nullptr) != 0 ||
        ntfs::Bytes(out.data(), out.size()).I64(ntfs::fileoutput::FileReferenceNumber) != 6)
        return -1;
    ntfs::AttributeWalk walk =
        ntfs::FileRecord(ntfs::Bytes(out.data() + ntfs::fileoutput::FileRecord, geo_.BytesPerFileRecord)).Attributes();
    for (ntfs::Attribute a; walk.Next(a);) {
        if (a.Type() != ntfs::type::Data || a.NameLength() != 0 || !a.HasNonResidentHeader()) continue;
        std::vector<DataRun> runs;
        std::vector<std::uint8_t> bits;
        // Only the clusters the volume really has are counted.
        const std::uint64_t have =
            std::min<std::uint64_t>(static_cast<std::uint64_t>(geo_.TotalClusters), length_ / geo_.BytesPerCluster);
        const std::uint64_t need = (have + 7) / 8;
        const ntfs::Bytes pairs = a.MappingPairs();
        if (!DecodeMappingPairs(pairs, 0, runs) ||
            !ReadNonResident(runs, std::min<std::uint64_t>(need, static_cast<std::uint64_t>(a.DataSize())), bits))
            return -1;
        std::int64_t used = 0;
        const std::int64_t total =
            std::min<std::int64_t>(geo_.TotalClusters, static_cast<std::int64_t>(bits.size()) * 8);
        for (std::int64_t i = 0; i < total / 8; ++i) used += std::popcount(bits[static_cast<std::size_t>(i)]);
        for (std::int64_t i = total / 8 * 8; i < total; ++i)
            used += (bits[static_cast<std::size_t>(i / 8)] >> (i % 8)) & 1;
        return geo_.TotalClusters - used;
    }
    return -1;
}

win::DWORD NtfsImage::VolumeData(win::NTFS_VOLUME_DATA_BUFFER &d) {
    if (freeClusters_ < 0) freeClusters_ = std::max<std::int64_t>(CountFreeClusters(), 0);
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

std::u16string NtfsImage::Label() {
    std::vector<std::uint8_t> out(ntfs::fileoutput::FileRecord + geo_.BytesPerFileRecord);
    std::u16string label;
    if (FileRecord(3, out.data(), out.size(), nullptr) != 0 ||
        ntfs::Bytes(out.data(), out.size()).I64(ntfs::fileoutput::FileReferenceNumber) != 3)
        return label;
    ntfs::AttributeWalk walk =
        ntfs::FileRecord(ntfs::Bytes(out.data() + ntfs::fileoutput::FileRecord, geo_.BytesPerFileRecord)).Attributes();
    for (ntfs::Attribute a; walk.Next(a);) {
        if (a.Type() != ntfs::type::VolumeName) continue;
        const ntfs::Bytes v = a.Value();
        for (std::size_t i = 0; i + 1 < v.size(); i += 2) label.push_back(static_cast<char16_t>(v.U16(i)));
        break;
    }
    return label;
}

} // namespace platform
