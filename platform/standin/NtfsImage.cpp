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

using ntfs::DataRun;
using ntfs::MaxMftRecords;
using ntfs::MftPiece;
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
// repaired. Returns whether the record, as read, is a file record in use
// (what a bare $MFT's records say of themselves).
bool FixUp(std::uint8_t *rec, std::size_t size) {
    const ntfs::FileRecord raw(ntfs::Bytes(rec, size));
    const bool inUse = raw.IsValid() && raw.InUse();
    if (raw.bytes().StartsWith("FILE", 4) && !ntfs::ApplyFixups(rec, size)) std::memcpy(rec, "BAAD", 4);
    return inUse;
}

} // namespace

// ---------------------------------------------------------------- NtfsImage

// What is read when first asked for, by whichever reader asks first.
struct NtfsImage::Lazy {
    std::once_flag LabelOnce, FreeOnce, ExtensionsOnce;
    std::u16string Label;
    std::int64_t FreeClusters = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> Extensions; // (base, extension), ascending
};

std::unique_ptr<NtfsImage> NtfsImage::Open(std::shared_ptr<ByteSource> source, std::uint64_t offset,
                                           std::uint64_t length, std::string *error) {
    std::unique_ptr<NtfsImage> img(new NtfsImage());
    img->lazy_ = std::make_unique<Lazy>();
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

std::uint32_t BareMftRecordSize(const ByteSource &source) {
    return ntfs::BareMftRecordSize(source.Size(), [&source](std::uint64_t at, void *out, std::size_t length) {
        return source.Read(at, out, length);
    });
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
    img->lazy_ = std::make_unique<Lazy>();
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
    if (records >= MaxMftRecords) {
        if (error) *error = kTooManyRecords;
        return nullptr;
    }
    // The file is $MFT's data: its records lie one after another from byte 0.
    img->mftRuns_.push_back({0, static_cast<std::int64_t>((img->length_ + clusterSize - 1) / clusterSize), 0});
    img->mftRecords_ = static_cast<std::int64_t>(records);
    img->mftValidLength_ = static_cast<std::int64_t>(records * rs);
    img->MeasureBareMftReach();
    img->recordsPerWindow_ = std::max(kWindowRecords, static_cast<std::int64_t>(kWindowBytes / rs));
    img->windows_ = std::make_unique<Windows>();
    return img;
}

// Without the volume's $MFT bitmap, a record is in use when its header says
// so: read where it is asked for, so the walk's own reading finds the
// records in use. Only the extension records' index takes a pass of its own,
// when first asked for (a non-resident attribute list is not there to read).
void NtfsImage::IndexExtensions() const {
    const std::uint32_t rs = geo_.BytesPerFileRecord;
    std::vector<std::uint8_t> block;
    const std::int64_t perBlock = std::max<std::int64_t>(static_cast<std::int64_t>(kWindowBytes / rs), 1);
    for (std::int64_t first = 0; first < mftRecords_; first += perBlock) {
        const std::int64_t count = std::min(perBlock, mftRecords_ - first);
        block.resize(static_cast<std::size_t>(count) * rs);
        // Records that cannot be read are found unreadable by the walk.
        if (!src_->Read(static_cast<std::uint64_t>(first) * rs, block.data(), block.size())) continue;
        for (std::int64_t i = 0; i < count; ++i) {
            const ntfs::FileRecord rec(ntfs::Bytes(block.data() + static_cast<std::size_t>(i) * rs, rs));
            if (rec.IsValid() && rec.InUse() && rec.BaseReference() != 0)
                lazy_->Extensions.emplace_back(static_cast<std::int64_t>(ntfs::RecordNumberOf(rec.BaseReference())),
                                               first + i);
        }
    }
    std::sort(lazy_->Extensions.begin(), lazy_->Extensions.end());
}

std::vector<std::int64_t> NtfsImage::ExtensionRecords(std::int64_t base) const {
    std::call_once(lazy_->ExtensionsOnce, [this] { IndexExtensions(); });
    const auto &index = lazy_->Extensions;
    std::vector<std::int64_t> found;
    auto it = std::lower_bound(index.begin(), index.end(), std::make_pair(base, std::int64_t{-1}));
    for (; it != index.end() && it->first == base; ++it) found.push_back(it->second);
    return found;
}

bool NtfsImage::ReadVolume(std::uint64_t offset, void *buffer, std::size_t length) const {
    if (offset > length_ || length > length_ - offset) return false;
    return src_->Read(offset_ + offset, buffer, length);
}

ntfs::ReadVolumeBytes NtfsImage::VolumeReader() const {
    return [this](std::uint64_t at, void *out, std::size_t length) { return ReadVolume(at, out, length); };
}

// A $MFT file cut short (a failed copy) holds fewer bytes than its own record
// says $MFT has: the rest could not be reached. Which of the missing records
// were in use cannot be told without the volume's $MFT bitmap.
void NtfsImage::MeasureBareMftReach() {
    const std::uint32_t rs = geo_.BytesPerFileRecord;
    std::vector<std::uint8_t> first(rs);
    if (!src_->Read(0, first.data(), rs) || !ntfs::ApplyFixups(first.data(), rs)) return;
    const std::uint64_t size = ntfs::BareMftDataSize(ntfs::Bytes(first.data(), rs));
    const auto held = static_cast<std::uint64_t>(mftValidLength_);
    unreachableMftBytes_ = size > held ? size - held : 0;
}

void NtfsImage::SetMftRuns(const std::vector<MftPiece> &pieces) {
    // A run outside the volume maps nothing that can be read: its records are
    // unreadable, and byte offsets inside the runs stay within 64 bits.
    const std::int64_t clusters = geo_.TotalClusters;
    auto sane = [&](const DataRun &r) {
        return r.Vcn >= 0 && r.Length > 0 && r.Length <= clusters && r.Vcn <= clusters - r.Length &&
               (r.Sparse() || ntfs::ClustersInside(r.Lcn, static_cast<std::uint64_t>(r.Length), clusters));
    };
    mftRuns_.clear();
    for (const MftPiece &p : pieces)
        if (p.Type == ntfs::type::Data && !p.Resident)
            for (const DataRun &r : p.Runs)
                if (sane(r)) mftRuns_.push_back(r);
    std::sort(mftRuns_.begin(), mftRuns_.end(), [](const DataRun &a, const DataRun &b) { return a.Vcn < b.Vcn; });
}

void NtfsImage::CollectExtensionPieces(const std::vector<std::uint8_t> &attrList, std::vector<MftPiece> &pieces) {
    const std::uint32_t rs = geo_.BytesPerFileRecord;
    std::vector<std::uint8_t> ext(rs);
    for (std::int64_t seg : ntfs::MftExtensionRecords(ntfs::Bytes(attrList.data(), attrList.size()))) {
        const ntfs::FileRecord record(ntfs::Bytes(ext.data(), rs));
        if (!ReadFixedRecord(nullptr, seg, ext.data()) || !record.bytes().StartsWith("FILE", 4)) continue;
        // $MFT's extension records point at record 0: only the sequence number is set.
        if (record.BaseReference() == 0 || !ntfs::CollectMftPieces(record.bytes(), pieces)) continue;
        SetMftRuns(pieces);
    }
}

bool NtfsImage::TakeMftBitmap(const std::vector<std::uint8_t> &bits, std::string *error) {
    const std::int64_t usable = std::min<std::int64_t>(mftRecords_, static_cast<std::int64_t>(bits.size()) * 8);
    mftBitmap_.assign(static_cast<std::size_t>((usable + 63) / 64), 0);
    for (std::int64_t i = 0; i < usable; i += 8) {
        const std::uint8_t b = bits[static_cast<std::size_t>(i / 8)];
        mftBitmap_[static_cast<std::size_t>(i / 64)] |= static_cast<std::uint64_t>(b) << (i % 64);
    }
    if (usable % 64) mftBitmap_.back() &= (std::uint64_t{1} << (usable % 64)) - 1;
    mftRecords_ = usable;
    if (mftRecords_ == 0) {
        if (error) *error = "$MFT holds no records";
        return false;
    }
    return true;
}

bool NtfsImage::Bootstrap(std::string *error) {
    auto bad = [&](const std::string &why) {
        if (error) *error = why;
        return false;
    };
    const std::uint32_t rs = geo_.BytesPerFileRecord;
    std::vector<std::uint8_t> rec;
    if (!ntfs::ReadFirstMftRecord(geo_, VolumeReader(), rec, error)) return false;

    const ntfs::Bytes first(rec.data(), rs);
    std::vector<MftPiece> pieces;
    std::vector<std::uint8_t> attrList;
    if (!ntfs::CollectMftPieces(first, pieces) || !ntfs::ReadMftAttributeList(first, geo_, VolumeReader(), attrList))
        return bad("$MFT's own attributes are damaged");
    SetMftRuns(pieces);
    const MftPiece *data = nullptr;
    for (const MftPiece &p : pieces)
        if (p.Type == ntfs::type::Data && !p.Resident && p.LowVcn == 0) data = &p;
    if (!data) return bad("$MFT has no data attribute");
    const std::uint64_t dataSize = data->DataSize, initSize = data->InitSize;
    if (dataSize / rs >= MaxMftRecords) return bad(ntfs::TooManyRecords);
    // The records of $MFT lie inside the volume as its boot sector gives it;
    // those past the end of the source are walked too, and found unreadable.
    const std::uint64_t c = geo_.BytesPerCluster;
    const auto clusters = static_cast<std::uint64_t>(std::max<std::int64_t>(geo_.TotalClusters, 0));
    const std::uint64_t volumeBytes = clusters > UINT64_MAX / c ? UINT64_MAX : clusters * c;
    mftRecords_ = static_cast<std::int64_t>(std::min(dataSize, volumeBytes) / rs);
    if (!attrList.empty()) CollectExtensionPieces(attrList, pieces);
    std::vector<std::uint8_t> bits;
    if (!ntfs::ReadMftBitmap(pieces, mftRecords_, geo_, length_, VolumeReader(), bits, error) ||
        !TakeMftBitmap(bits, error))
        return false;
    // Valid data past the end of $MFT would send a walk to records that do not exist.
    mftValidLength_ =
        static_cast<std::int64_t>(std::min<std::uint64_t>(initSize, static_cast<std::uint64_t>(mftRecords_) * rs));
    MeasureReach(std::min(dataSize, initSize));
    // Only now are $MFT's runs whole: the windows start here.
    recordsPerWindow_ = std::max(kWindowRecords, static_cast<std::int64_t>(kWindowBytes / rs));
    windows_ = std::make_unique<Windows>();
    return true;
}

void NtfsImage::MeasureReach(std::uint64_t size) {
    // The bytes of $MFT the source holds, merged (a sparse run holds none:
    // records are always stored).
    const std::uint64_t c = geo_.BytesPerCluster, rs = geo_.BytesPerFileRecord;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> held;
    for (const DataRun &r : mftRuns_) {
        if (r.Sparse()) continue;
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
        const std::int64_t first =
            std::max<std::int64_t>(ntfs::sysrecord::FirstUser, static_cast<std::int64_t>(gapFrom / rs));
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
    if (bare_) return BareInUse(n, -1);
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

std::int64_t NtfsImage::InUseAtOrAbove(std::int64_t n) const {
    if (bare_) return BareInUse(n, 1);
    if (n < 0) n = 0;
    if (n >= mftRecords_) return -1;
    auto w = static_cast<std::size_t>(n / 64);
    std::uint64_t word = mftBitmap_[w] & (~std::uint64_t{0} << (n % 64));
    for (;;) {
        if (word) return static_cast<std::int64_t>(w * 64) + std::countr_zero(word);
        if (++w >= mftBitmap_.size()) return -1;
        word = mftBitmap_[w];
    }
}

// Where a search for records in use starts: below the first record or above
// the last one stand for the first or the last.
std::int64_t NtfsImage::BareSearchStart(std::int64_t n, int step) const {
    return step > 0 ? std::max<std::int64_t>(n, 0) : std::min(n, mftRecords_ - 1);
}

std::int64_t NtfsImage::BareInUse(std::int64_t n, int step) const {
    std::vector<std::uint8_t> rec(geo_.BytesPerFileRecord);
    for (n = BareSearchStart(n, step); n >= 0 && n < mftRecords_; n += step) {
        bool inUse = false;
        if (ReadFixedRecord(nullptr, n, rec.data(), false, &inUse) && inUse) return n;
    }
    return -1;
}

bool NtfsImage::ReadBareInUse(RecordCursor &cursor, std::int64_t &n, std::uint8_t *out, bool upward) const {
    const int step = upward ? 1 : -1;
    for (n = BareSearchStart(n, step); n >= 0 && n < mftRecords_; n += step) {
        bool inUse = false;
        if (!ReadFixedRecord(&cursor, n, out, upward, &inUse)) return false;
        if (inUse) return true;
    }
    n = -1;
    return true;
}

std::int64_t NtfsImage::RecordVolumeOffset(std::int64_t number) const {
    const std::uint64_t c = geo_.BytesPerCluster;
    std::uint64_t pos = static_cast<std::uint64_t>(number) * geo_.BytesPerFileRecord;
    for (const DataRun &r : mftRuns_) {
        std::uint64_t start = static_cast<std::uint64_t>(r.Vcn) * c;
        if (pos >= start && pos < start + static_cast<std::uint64_t>(r.Length) * c)
            return r.Sparse() ? -1 : static_cast<std::int64_t>(static_cast<std::uint64_t>(r.Lcn) * c + pos - start);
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
            it->Sparse() ? -1 : static_cast<std::int64_t>(static_cast<std::uint64_t>(it->Lcn) * c + inRun);
        if (!f(at, n)) return false;
        pos += n;
        length -= n;
    }
    return true;
}

bool NtfsImage::ReadMftBytes(std::uint64_t pos, std::uint8_t *out, std::size_t length) const {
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
    int Pins = 0; // readers whose walk is in it
    bool Loading = false;
};

// The windows of the volume, shared by its readers: the walkers on both
// threads are served from the same forward reads.
struct NtfsImage::Windows {
    std::mutex Lock;
    std::condition_variable Loaded;
    std::vector<std::unique_ptr<Window>> Slots;
    std::uint64_t Stamp = 0;
    std::int64_t Frontier = -1; // the highest window read so far
    int Readers = 0;            // open cursors
};

NtfsImage::~NtfsImage() = default;

RecordCursor::RecordCursor(const NtfsImage &image) : image_(&image) {
    if (!image.windows_) return;
    std::lock_guard<std::mutex> lock(image.windows_->Lock);
    ++image.windows_->Readers;
}

RecordCursor::~RecordCursor() {
    if (!image_->windows_) return;
    image_->Unpin(*this);
    std::lock_guard<std::mutex> lock(image_->windows_->Lock);
    // The last reader gone: the next scan reads the volume as it is then.
    if (--image_->windows_->Readers == 0) {
        image_->windows_->Slots.clear();
        image_->windows_->Frontier = -1;
    }
}

void NtfsImage::Unpin(RecordCursor &cursor) const {
    if (!cursor.pinned_) return;
    std::lock_guard<std::mutex> lock(windows_->Lock);
    --static_cast<Window *>(cursor.pinned_)->Pins;
    cursor.pinned_ = nullptr;
}

// A window no walk is in, the least recently used; a new one while there are
// fewer than kMaxWindows. Null when every window is in use. Called locked.
NtfsImage::Window *NtfsImage::ClaimWindow() const {
    Window *victim = nullptr;
    for (auto &w : windows_->Slots)
        if (w->Pins == 0 && !w->Loading && (!victim || w->Stamp < victim->Stamp)) victim = w.get();
    if (windows_->Slots.size() < kMaxWindows && (!victim || victim->Index >= 0)) {
        windows_->Slots.push_back(std::make_unique<Window>());
        victim = windows_->Slots.back().get();
    }
    return victim;
}

void NtfsImage::FillWindow(Window &w, std::int64_t index) const {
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

bool NtfsImage::CopyRecord(const Window &w, std::int64_t number, std::uint8_t *out, bool *inUse) const {
    const std::uint32_t rs = geo_.BytesPerFileRecord;
    const auto i = static_cast<std::size_t>(number - w.Index * recordsPerWindow_);
    if (!w.Ok[i]) return false;
    // The fixups go on the copy, which is in the cache by now; a torn record
    // comes back marked, never silently repaired.
    std::memcpy(out, w.Bytes.get() + i * rs, rs);
    const bool used = FixUp(out, rs);
    if (inUse) *inUse = used;
    return true;
}

bool NtfsImage::ReadOutsideWindow(RecordCursor &cur, std::int64_t number, std::uint8_t *out, bool walking,
                                  bool *inUse) const {
    const std::int64_t index = number / recordsPerWindow_;
    std::unique_lock<std::mutex> lock(windows_->Lock);
    // The walk moves on to a window next to its own, or to one of the next
    // two no walker has read yet (a stretch claimed past the others'), or a
    // walk starts: two requests in a row close to each other. Any other
    // request (the base record of an extension record, the few records a
    // short-lived handle asks for) moves no walk and costs no window. A
    // request upward comes from a walk.
    const std::int64_t frontier = windows_->Frontier;
    const std::int64_t gap = number - cur.singleNumber_;
    const bool walk = walking || (cur.streamWindow_ >= 0 && index >= cur.streamWindow_ - 1 && index <= cur.streamWindow_ + 1) ||
                      (frontier >= 0 && index > frontier && index <= frontier + 2) ||
                      (cur.singleNumber_ >= 0 && gap != 0 && gap >= -kWalkGap && gap <= kWalkGap);
    cur.singleNumber_ = number;
    Window *w = nullptr;
    for (auto &slot : windows_->Slots)
        if (slot->Index == index) w = slot.get();
    if (!walk) {
        if (w && !w->Loading) return CopyRecord(*w, number, out, inUse);
        lock.unlock();
        return ReadSingle(cur, number, out, inUse);
    }
    if (cur.pinned_) --static_cast<Window *>(cur.pinned_)->Pins;
    cur.pinned_ = nullptr;
    const bool load = !w;
    if (load) {
        w = ClaimWindow();
        if (!w) {
            lock.unlock();
            return ReadSingle(cur, number, out, inUse);
        }
        w->Index = index;
        w->Loading = true;
        windows_->Frontier = std::max(frontier, index);
    }
    ++w->Pins;
    cur.pinned_ = w;
    w->Stamp = ++windows_->Stamp;
    const bool down = cur.streamWindow_ > index;
    cur.streamWindow_ = index;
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
    return CopyRecord(*w, number, out, inUse);
}

bool NtfsImage::ReadSingle(RecordCursor &cur, std::int64_t number, std::uint8_t *out, bool *inUse) const {
    const std::uint32_t rs = geo_.BytesPerFileRecord;
    RecordCursor::Single &slot = cur.singles_[static_cast<std::size_t>(number) % RecordCursor::kSingles];
    if (slot.Number != number) {
        slot.Bytes.resize(rs);
        slot.Number = -1;
        if (!ReadMftBytes(static_cast<std::uint64_t>(number) * rs, slot.Bytes.data(), rs)) return false;
        slot.InUse = FixUp(slot.Bytes.data(), rs);
        slot.Number = number;
    }
    std::memcpy(out, slot.Bytes.data(), rs);
    if (inUse) *inUse = slot.InUse;
    return true;
}

bool NtfsImage::ReadFixedRecord(RecordCursor *cur, std::int64_t number, std::uint8_t *out, bool walking,
                                bool *inUse) const {
    if (number < 0) return false;
    const std::uint32_t rs = geo_.BytesPerFileRecord;
    if (number >= mftRecords_ || !windows_ || !cur) {
        // Past the records the bitmap covers, while $MFT is being
        // bootstrapped, or a record read once.
        if (!ReadMftBytes(static_cast<std::uint64_t>(number) * rs, out, rs)) return false;
        const bool used = FixUp(out, rs);
        if (inUse) *inUse = used;
        return true;
    }
    // The window of the walk needs no lock: while pinned it is never reused.
    const auto *pinned = static_cast<const Window *>(cur->pinned_);
    if (pinned && pinned->Index == number / recordsPerWindow_) return CopyRecord(*pinned, number, out, inUse);
    return ReadOutsideWindow(*cur, number, out, walking, inUse);
}

win::DWORD NtfsImage::FileRecord(RecordCursor &cursor, std::int64_t number, std::uint8_t *out, std::size_t outSize,
                                 win::DWORD *returned, bool upward) const {
    namespace fo = ntfs::fileoutput;
    if (returned) *returned = 0;
    if (number < 0) return win::ERROR_INVALID_PARAMETER;
    const std::uint32_t rs = geo_.BytesPerFileRecord;
    if (outSize < fo::FileRecord + rs) return win::ERROR_INSUFFICIENT_BUFFER;
    std::int64_t n = number;
    bool read = true;
    if (bare_) {
        // The records' own headers say which are in use, as they are read.
        read = ReadBareInUse(cursor, n, out + fo::FileRecord, upward);
    } else {
        n = upward ? InUseAtOrAbove(number) : InUseAtOrBelow(number);
        if (n >= 0) read = ReadFixedRecord(&cursor, n, out + fo::FileRecord, upward);
    }
    if (n < 0) return win::ERROR_FILE_NOT_FOUND;
    if (!read) {
        // The record that could not be read, so that a walk counts it once
        // and goes on past it (the system's own request names none).
        std::memcpy(out + fo::FileReferenceNumber, &n, sizeof n);
        return win::ERROR_IO_DEVICE;
    }
    std::memcpy(out + fo::FileReferenceNumber, &n, sizeof n);
    std::memcpy(out + fo::FileRecordLength, &rs, sizeof rs);
    if (returned) *returned = static_cast<win::DWORD>(fo::FileRecord + rs);
    return win::ERROR_SUCCESS;
}

bool NtfsImage::ReadSystemRecord(std::int64_t number, std::vector<std::uint8_t> &out) const {
    out.assign(geo_.BytesPerFileRecord, 0);
    if (!bare_) return InUseAtOrBelow(number) == number && ReadFixedRecord(nullptr, number, out.data());
    bool inUse = false;
    return ReadFixedRecord(nullptr, number, out.data(), false, &inUse) && inUse;
}

win::DWORD NtfsImage::VolumeData(win::NTFS_VOLUME_DATA_BUFFER &d) const {
    std::memset(&d, 0, sizeof d);
    d.VolumeSerialNumber = static_cast<std::int64_t>(geo_.Serial);
    d.NumberSectors = geo_.NumberSectors;
    d.TotalClusters = geo_.TotalClusters;
    d.FreeClusters = 0;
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

std::int64_t NtfsImage::FreeClusters() const {
    std::call_once(lazy_->FreeOnce, [this] {
        std::vector<std::uint8_t> rec;
        // A bare $MFT has no volume whose clusters could be counted.
        if (bare_ || !ReadSystemRecord(ntfs::sysrecord::Bitmap, rec)) return;
        const ntfs::FileRecord bitmap(ntfs::Bytes(rec.data(), rec.size()));
        lazy_->FreeClusters = std::max<std::int64_t>(ntfs::CountFreeClusters(bitmap, geo_, length_, VolumeReader()), 0);
    });
    return lazy_->FreeClusters;
}

bool NtfsImage::ClusterBitmap(std::vector<std::uint8_t> &bits) const {
    std::vector<std::uint8_t> rec;
    if (bare_ || !ReadSystemRecord(ntfs::sysrecord::Bitmap, rec)) return false;
    return ntfs::ReadClusterBitmap(ntfs::FileRecord(ntfs::Bytes(rec.data(), rec.size())), geo_, length_, VolumeReader(),
                                   bits);
}

std::u16string NtfsImage::Label() const {
    std::call_once(lazy_->LabelOnce, [this] {
        std::vector<std::uint8_t> rec;
        if (ReadSystemRecord(ntfs::sysrecord::Volume, rec))
            lazy_->Label = ntfs::VolumeName(ntfs::FileRecord(ntfs::Bytes(rec.data(), rec.size())));
    });
    return lazy_->Label;
}

} // namespace platform
