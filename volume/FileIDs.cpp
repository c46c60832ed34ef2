#include "FileIDs.h"

#include "platform/Prefetch.h"
#include "platform/Utf.h"

#include <algorithm>

namespace {

// A path of 32767 UTF-16 units has at most this many "\\name" components.
constexpr std::size_t kMaxPathDepth = 16384;
// Folder paths are kept in blocks of this size that never move: a block
// that grew by copying would touch twice the memory it keeps.
constexpr std::size_t kFolderBlock = std::size_t{8} << 20;

} // namespace

void TFileIDs::Add(std::u16string_view name, std::uint8_t kind, std::int64_t id, std::int64_t baseId,
                   TRecordInfo info) {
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
    d.ModificationTime = info.ModificationTime;
    d.Names = static_cast<std::uint8_t>(std::min<std::uint16_t>(info.LinkCount, 0xFF));
    if (KeepExtras)
        Extras.push_back(
            {info.CreationTime, info.ModificationTime, info.AccessTime, info.MftChangeTime, info.LinkCount});
    std::size_t len = std::min<std::size_t>(name.size(), 0xFFFF);
    name = name.substr(0, len);
    // A name holding a NUL (only a damaged or crafted record has one) is
    // kept whole, its length in the unit before it.
    const std::size_t nul = name.find(u'\0');
    if (nul != std::u16string_view::npos) {
        NameStore.push_back(static_cast<char16_t>(len));
        e.CutAtNul = 1;
        len = nul;
    }
    e.NameOffset = static_cast<std::uint32_t>(NameStore.size());
    e.NameLength = static_cast<std::uint16_t>(len);
    NameStore.insert(NameStore.end(), name.begin(), name.end());
}

void TFileIDs::Reserve(std::size_t entries) {
    Items.reserve(Items.size() + entries);
    Details.reserve(Details.size() + entries);
    if (KeepExtras) Extras.reserve(Extras.size() + entries);
    NameStore.reserve(NameStore.size() + entries * 24);
}

void TFileIDs::Reverse() {
    std::reverse(Items.begin(), Items.end());
    std::reverse(Details.begin(), Details.end());
    std::reverse(Extras.begin(), Extras.end());
}

void TFileIDs::Append(TFileIDs &part) {
    const std::uint32_t shift = static_cast<std::uint32_t>(NameStore.size());
    for (TFileID &e : part.Items) e.NameOffset += shift;
    Items.insert(Items.end(), part.Items.begin(), part.Items.end());
    Details.insert(Details.end(), part.Details.begin(), part.Details.end());
    Extras.insert(Extras.end(), part.Extras.begin(), part.Extras.end());
    NameStore.insert(NameStore.end(), part.NameStore.begin(), part.NameStore.end());
    const std::uint32_t streamShift = static_cast<std::uint32_t>(StreamNames.size());
    for (TNamedStream &s : part.Streams) s.NameOffset += streamShift;
    Streams.insert(Streams.end(), part.Streams.begin(), part.Streams.end());
    StreamNames.insert(StreamNames.end(), part.StreamNames.begin(), part.StreamNames.end());
    part.Streams.clear();
    part.StreamNames.clear();
    part.Items.clear();
    part.Details.clear();
    part.Extras.clear();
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
        else if (v == value)
            return mid;
        else
            hi = mid - 1;
    }
    return -1;
}

void TFileIDs::BuildPaths() {
    // An index by record number answers what a search of the table would,
    // a million times faster.
    const std::vector<std::int32_t> indexOf = IndexByAscendingID(Items);
    const std::int64_t top = static_cast<std::int64_t>(indexOf.size()) - 1;
    for (TFileID &e : Items) {
        if (e.ParentID == ntfs::sysrecord::Root) {
            e.PathParent = -1;
            continue;
        }
        const std::int32_t id = static_cast<std::int32_t>(static_cast<std::uint32_t>(e.ParentID));
        if (indexOf.empty()) e.PathParent = FindIndex(id);
        else
            e.PathParent = id >= 0 && id <= top ? indexOf[static_cast<std::size_t>(id)] : -1;
    }
    PathsBuilt = true;
    folderSlot_.clear();
    ForgetFolderPaths();
    parentSlotsSet_ = false;
}

void TFileIDs::TrimNames() { NamesTrimmed = true; }

std::u16string_view TFileIDs::Name(std::int32_t i) const {
    std::u16string_view n = RawName(i);
    if (NamesTrimmed && n.size() > 1) n.remove_prefix(1);
    return n;
}

std::u16string_view TFileIDs::WholeName(std::int32_t i) const {
    const TFileID &e = Items[static_cast<std::size_t>(i)];
    if (!e.CutAtNul) return Name(i);
    std::u16string_view n(NameStore.data() + e.NameOffset, NameStore[e.NameOffset - 1]);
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
        ForgetFolderPaths();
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
            const std::uint32_t depth =
                aboveSlot >= 2 ? folderSpans_[static_cast<std::size_t>(aboveSlot - 2)].Depth + 1 : 1;
            // A path of more names than any NTFS path holds is cut, so it is
            // no prefix either.
            if (loops || aboveSlot == 1 || depth + 1 > kMaxPathDepth) {
                slot = 1;
            } else {
                thread_local std::string path;
                path.assign(aboveSlot >= 2 ? FolderText(aboveSlot) : std::string_view());
                platform::AppendUtf8(RawName(*it), path);
                slot = KeepFolderPath(path, depth);
            }
            aboveSlot = slot;
        }
    }
    const std::int32_t slot = folderSlot_[static_cast<std::size_t>(i)];
    if (slot < 2) return false;
    text = FolderText(slot);
    return true;
}

std::int32_t TFileIDs::KeepFolderPath(std::string_view path, std::uint32_t depth) const {
    // The paths of a deep chain of long names add up to the square of its
    // length: past a budget in step with the names, the paths below are made
    // name by name instead.
    const std::size_t budget = 4 * NameStore.size() * sizeof(char16_t) + (std::size_t{16} << 20);
    if (path.size() > kFolderBlock || folderTextSize_ + path.size() > budget) return 1;
    if (folderBlocks_.empty() || folderBlocks_.back().size() + path.size() > kFolderBlock) {
        folderBlocks_.emplace_back().reserve(kFolderBlock);
    }
    std::string &block = folderBlocks_.back();
    const std::uint64_t at = (folderBlocks_.size() - 1) * kFolderBlock + block.size();
    block.append(path);
    folderTextSize_ += path.size();
    folderSpans_.push_back({at, static_cast<std::uint32_t>(path.size()), depth});
    return static_cast<std::int32_t>(folderSpans_.size()) + 1;
}

std::string_view TFileIDs::FolderText(std::int32_t slot) const {
    const TSpan &span = folderSpans_[static_cast<std::size_t>(slot - 2)];
    const std::string &block = folderBlocks_[static_cast<std::size_t>(span.Offset / kFolderBlock)];
    return std::string_view(block).substr(static_cast<std::size_t>(span.Offset % kFolderBlock), span.Length);
}

void TFileIDs::ForgetFolderPaths() const {
    folderSpans_.clear();
    folderBlocks_.clear();
    folderTextSize_ = 0;
}

void TFileIDs::PrepareFolderPaths() const {
    if (!PathsBuilt || parentSlotsSet_) return;
    std::string_view text;
    for (std::size_t i = 0; i < Items.size(); ++i) {
        const TFileID &e = Items[i];
        e.ParentPathSlot = 1;
        if (e.PathParent >= 0 && static_cast<std::size_t>(e.PathParent) != i && CachedFolderPath(e.PathParent, text))
            e.ParentPathSlot = folderSlot_[static_cast<std::size_t>(e.PathParent)];
    }
    parentSlotsSet_ = true;
    // Every entry now knows its folder's path: the slot of each folder is
    // not asked for again until BuildPaths starts over (4 bytes an entry).
    std::vector<std::int32_t>().swap(folderSlot_);
}

void TFileIDs::PrefetchPath(std::int32_t i, int stage) const {
    const std::size_t k = static_cast<std::size_t>(i);
    if (k >= Items.size()) return;
    if (stage == 0) {
        platform::Prefetch(&Items[k]);
        return;
    }
    const TFileID &e = Items[k];
    const bool slotted = parentSlotsSet_ && e.ParentPathSlot >= 2;
    if (stage == 1) {
        if (e.NameOffset < NameStore.size()) platform::Prefetch(NameStore.data() + e.NameOffset);
        if (k < Details.size()) platform::Prefetch(&Details[k]);
        if (slotted) platform::Prefetch(&folderSpans_[static_cast<std::size_t>(e.ParentPathSlot - 2)]);
        return;
    }
    if (slotted) {
        const std::string_view text = FolderText(e.ParentPathSlot);
        platform::Prefetch(text.data());
        if (!text.empty()) platform::Prefetch(text.data() + text.size() - 1);
    }
}

void TFileIDs::AppendPathUtf8(std::int32_t i, std::string &out) const {
    if (!PathsBuilt) return;
    const TFileID &e = Items[static_cast<std::size_t>(i)];
    std::string_view prefix;
    bool cached;
    if (parentSlotsSet_) {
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

TNamedStream &TFileIDs::AddStream(std::int64_t baseID, std::u16string_view name) {
    name = name.substr(0, 0xFFFF);
    TNamedStream &s = Streams.emplace_back();
    s.BaseID = baseID;
    s.NameOffset = static_cast<std::uint32_t>(StreamNames.size());
    s.NameLength = static_cast<std::uint16_t>(name.size());
    StreamNames.insert(StreamNames.end(), name.begin(), name.end());
    return s;
}

void TFileIDs::FinishStreams() {
    std::stable_sort(Streams.begin(), Streams.end(), [this](const TNamedStream &x, const TNamedStream &y) {
        return x.BaseID != y.BaseID ? x.BaseID < y.BaseID : StreamName(x) < StreamName(y);
    });
    // The pieces of a stream: the sizes are the first piece's (a later one
    // brings 0), the clusters are all of theirs.
    std::vector<TNamedStream> streams;
    std::vector<char16_t> names;
    for (const TNamedStream &s : Streams) {
        TNamedStream *last = streams.empty() ? nullptr : &streams.back();
        if (last && last->BaseID == s.BaseID &&
            std::u16string_view(names.data() + last->NameOffset, last->NameLength) == StreamName(s)) {
            last->RealSize = std::max(last->RealSize, s.RealSize);
            last->AllocatedSize = std::max(last->AllocatedSize, s.AllocatedSize);
            last->UsedSize += s.UsedSize;
            continue;
        }
        const std::u16string_view name = StreamName(s);
        TNamedStream &kept = streams.emplace_back(s);
        kept.NameOffset = static_cast<std::uint32_t>(names.size());
        names.insert(names.end(), name.begin(), name.end());
    }
    Streams = std::move(streams);
    StreamNames = std::move(names);
}

std::span<const TNamedStream> TFileIDs::StreamsOf(std::int64_t baseID) const {
    const auto from = std::lower_bound(Streams.begin(), Streams.end(), baseID,
                                       [](const TNamedStream &s, std::int64_t id) { return s.BaseID < id; });
    const auto to = std::upper_bound(from, Streams.end(), baseID,
                                     [](std::int64_t id, const TNamedStream &s) { return id < s.BaseID; });
    return {Streams.data() + (from - Streams.begin()), static_cast<std::size_t>(to - from)};
}
