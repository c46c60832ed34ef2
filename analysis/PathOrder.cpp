#include "PathOrder.h"

#include "platform/Prefetch.h"
#include "platform/Workers.h"

#include <algorithm>
#include <limits>

// A path is the raw names of its chain, each "\" and a name. Two paths
// first differ inside the folder where their chains part: there one goes on
// with a row's name and ends, or with a subfolder's name and a "\". So the
// rows come out in path order when each folder's rows and subfolders are
// sorted by those names (a subfolder's followed by "\") and the folders are
// walked depth first.

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kSubfolder = 0x80000000u; // an item that is a folder's group, not a row
constexpr std::uint32_t kTied = 0x40000000u;      // a row whose path equals the one before
// Fewer rows than this are placed and sorted on one core.
constexpr std::size_t kTwoCoreCount = std::size_t{1} << 16;
// Chains deeper than this are left to the texts: paths are cut far deeper.
constexpr std::uint32_t kMaxDepth = 4096;

// The name orders in its path as it does alone: a "\" first, then no "\",
// no 0 (a text key ends at a 0) and no half of a surrogate pair (written as
// U+FFFD in a text).
bool PlainName(std::u16string_view raw) {
    if (raw.empty() || raw[0] != u'\\') return false;
    for (std::size_t k = 1; k < raw.size(); ++k) {
        const char16_t c = raw[k];
        if (c == u'\\' || c == 0) return false;
        if (c >= 0xD800 && c <= 0xDBFF && (k + 1 == raw.size() || raw[k + 1] < 0xDC00 || raw[k + 1] > 0xDFFF))
            return false;
        if (c >= 0xDC00 && c <= 0xDFFF && (raw[k - 1] < 0xD800 || raw[k - 1] > 0xDBFF)) return false;
    }
    return true;
}

// A UTF-16 unit moved so that units compare in code-point order: pairs of
// surrogates after every other unit.
int CodePointRank(char16_t c) {
    if (c < 0xD800) return c;
    return c >= 0xE000 ? c - 0x800 : c + 0x2000;
}

// The folders on the way from the rows to the top, each with a group: group
// 0 is the top, where chains end.
class TFolderGroups {
public:
    explicit TFolderGroups(const TFileIDs &table) : Table(table), GroupOf(table.Items.size(), 0) {
        Folder.push_back(-1);
        Above.push_back(kNone);
        Depth.push_back(0);
    }

    // The group of folder entry p (-1: the top); kNone when its chain loops,
    // runs too deep or holds a name that is not plain.
    std::uint32_t Place(std::int32_t p) {
        if (p < 0) return 0;
        const std::uint32_t known = GroupOf[static_cast<std::size_t>(p)];
        if (known != 0) return Depth[known] != 0 ? known : kNone;
        std::vector<std::uint32_t> &pending = Pending;
        pending.clear();
        std::int32_t cur = p;
        while (cur >= 0 && GroupOf[static_cast<std::size_t>(cur)] == 0) {
            if (pending.size() == kMaxDepth || !PlainName(Table.RawName(cur))) return kNone;
            const auto group = static_cast<std::uint32_t>(Folder.size());
            GroupOf[static_cast<std::size_t>(cur)] = group;
            Folder.push_back(cur);
            Above.push_back(kNone);
            Depth.push_back(0); // on the way: met again, the chain loops
            pending.push_back(group);
            cur = Table.Items[static_cast<std::size_t>(cur)].PathParent;
        }
        std::uint32_t above = cur < 0 ? 0 : GroupOf[static_cast<std::size_t>(cur)];
        if (above != 0 && Depth[above] == 0) return kNone;
        for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
            Above[*it] = above;
            Depth[*it] = Depth[above] + 1;
            if (Depth[*it] > kMaxDepth) return kNone;
            above = *it;
        }
        return GroupOf[static_cast<std::size_t>(p)];
    }

    const TFileIDs &Table;
    std::vector<std::uint32_t> GroupOf; // by entry: its group, 0 when it has none
    std::vector<std::int32_t> Folder;   // by group: the folder's entry
    std::vector<std::uint32_t> Above;   // by group: the group the folder lies in
    std::vector<std::uint32_t> Depth;   // by group: names on the folder's path, 0 while placed

private:
    std::vector<std::uint32_t> Pending;
};

// The items of every group together, group by group: rows, and the groups
// of subfolders (kSubfolder | group). Start[g] is where group g's begin.
struct TItems {
    std::vector<std::uint32_t> Items, Start;
};

// Reads rows [from, to): each row's entry, and its folder in rowGroup;
// false when a row has no entry, is its own folder or has a name that is
// not plain.
bool ReadRows(const TFileIDs &table, std::size_t from, std::size_t to, const TEntryOf &entryOf,
              std::vector<std::int32_t> &rowEntry, std::vector<std::uint32_t> &rowGroup) {
    for (std::size_t r = from; r < to; ++r) {
        rowEntry[r] = entryOf(r);
        if (rowEntry[r] < 0 || rowEntry[r] >= table.Count()) return false;
    }
    // Rows come in any order: each entry and its name are asked for ahead.
    constexpr std::size_t kAhead = 8;
    for (std::size_t r = from; r < to; ++r) {
        if (r + 2 * kAhead < to) platform::Prefetch(&table.Items[static_cast<std::size_t>(rowEntry[r + 2 * kAhead])]);
        if (r + kAhead < to) platform::Prefetch(table.RawName(rowEntry[r + kAhead]).data());
        const std::int32_t e = rowEntry[r];
        const std::int32_t parent = table.Items[static_cast<std::size_t>(e)].PathParent;
        if (parent == e || !PlainName(table.RawName(e))) return false;
        rowGroup[r] = static_cast<std::uint32_t>(parent);
    }
    return true;
}

// Each row's entry and group (that of its entry's folder); false when a row
// cannot be placed.
bool PlaceRows(TFolderGroups &groups, std::size_t n, const TEntryOf &entryOf, std::vector<std::int32_t> &rowEntry,
               std::vector<std::uint32_t> &rowGroup) {
    rowEntry.resize(n);
    rowGroup.resize(n);
    bool upperRead = true;
    {
        TWorkers second;
        const std::size_t half = n >= kTwoCoreCount && TWorkers::SecondCore() ? n / 2 : n;
        if (half < n)
            second.Start(
                [&](std::stop_token) { upperRead = ReadRows(groups.Table, half, n, entryOf, rowEntry, rowGroup); });
        if (!ReadRows(groups.Table, 0, half, entryOf, rowEntry, rowGroup)) return false;
        second.Join();
    }
    if (!upperRead) return false;
    for (std::uint32_t &g : rowGroup) {
        g = groups.Place(static_cast<std::int32_t>(g));
        if (g == kNone) return false;
    }
    return true;
}

// Every group's rows and subfolders, counted then laid out group by group.
TItems GroupItems(const TFolderGroups &groups, const std::vector<std::uint32_t> &rowGroup) {
    const std::size_t count = groups.Folder.size();
    TItems out;
    out.Start.assign(count + 1, 0);
    for (const std::uint32_t g : rowGroup) ++out.Start[g + 1];
    for (std::size_t g = 1; g < count; ++g) ++out.Start[groups.Above[g] + 1];
    for (std::size_t g = 0; g < count; ++g) out.Start[g + 1] += out.Start[g];
    std::vector<std::uint32_t> next(out.Start.begin(), out.Start.end() - 1);
    out.Items.resize(out.Start.back());
    for (std::size_t r = 0; r < rowGroup.size(); ++r) out.Items[next[rowGroup[r]]++] = static_cast<std::uint32_t>(r);
    for (std::size_t g = 1; g < count; ++g)
        out.Items[next[groups.Above[g]]++] = kSubfolder | static_cast<std::uint32_t>(g);
    return out;
}

// An item with its name (after the "\") at hand for the sort.
struct TNamed {
    std::u16string_view Name;
    std::uint32_t Item;
};

// What follows the first k units of an item's name in its path: the unit,
// a "\" after a subfolder's name, nothing (-1) after a row's.
int UnitAt(const TNamed &x, std::size_t k) {
    if (k < x.Name.size()) return CodePointRank(x.Name[k]);
    return (x.Item & kSubfolder) ? '\\' : -1;
}

bool Before(const TNamed &x, const TNamed &y) {
    const std::size_t common = std::min(x.Name.size(), y.Name.size());
    std::size_t k = 0;
    while (k < common && x.Name[k] == y.Name[k]) ++k;
    const int a = UnitAt(x, k), b = UnitAt(y, k);
    if (a != b) return a < b;
    return x.Item < y.Item; // equal rows by number
}

// An item with its key in a block of keys.
struct TKeyed {
    std::uint32_t At, Length, Item;
};

// Sorts the items of one group by name and marks rows equal to the one
// before; false when two subfolders share a name (their paths mix).
class TGroupSorter {
public:
    TGroupSorter(const TFolderGroups &groups, const std::vector<std::int32_t> &rowEntry, TNameKeys *keys)
        : Groups(groups), RowEntry(rowEntry), Keys(keys) {}

    std::int32_t EntryOf(std::uint32_t item) const {
        return (item & kSubfolder) ? Groups.Folder[item & ~kSubfolder] : RowEntry[item];
    }
    std::u16string_view NameOf(std::uint32_t item) const { return Groups.Table.RawName(EntryOf(item)).substr(1); }

    bool Sort(std::uint32_t *first, std::uint32_t *last) { return Keys ? ByKeys(first, last) : ByNames(first, last); }

private:
    // In code-point order, the names compared where they lie: a row's key
    // is its name, a subfolder's its name and "\", its first level the name.
    bool ByNames(std::uint32_t *first, std::uint32_t *last) {
        Named.clear();
        for (std::uint32_t *it = first; it != last; ++it) Named.push_back({NameOf(*it), *it});
        std::sort(Named.begin(), Named.end(), Before);
        return WriteBack(
            Named, first,
            [](const TNamed &x, const TNamed &y) {
                return x.Name == y.Name && (x.Item & kSubfolder) == (y.Item & kSubfolder);
            },
            [](const TNamed &x, const TNamed &y) { return x.Name == y.Name; });
    }

    // In a collation, by the keys of the names, a subfolder's with its "\".
    // Two subfolders of one first level mix their paths there.
    bool ByKeys(std::uint32_t *first, std::uint32_t *last) {
        Block.clear();
        Keyed.clear();
        for (std::uint32_t *it = first; it != last; ++it) {
            const std::u16string_view name = NameOf(*it);
            if (!Keys->ApartFromSeparator(name)) return false;
            const std::size_t at = Block.size();
            if (*it & kSubfolder) {
                Text.assign(name);
                Text.push_back(u'\\');
                Keys->Append(Text, Block);
            } else {
                Keys->Append(name, Block);
            }
            Keyed.push_back({static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(Block.size() - at), *it});
        }
        auto key = [&](const TKeyed &x) { return std::string_view(Block).substr(x.At, x.Length); };
        std::sort(Keyed.begin(), Keyed.end(), [&](const TKeyed &x, const TKeyed &y) {
            const int cmp = key(x).compare(key(y));
            return cmp != 0 ? cmp < 0 : x.Item < y.Item;
        });
        return WriteBack(
            Keyed, first, [&](const TKeyed &x, const TKeyed &y) { return key(x) == key(y); },
            [&](const TKeyed &x, const TKeyed &y) { return Keys->FirstLevel(key(x)) == Keys->FirstLevel(key(y)); });
    }

    // Writes the sorted items back over [first, ...), marking a row whose
    // key equals the row's before it. False when two items of equal keys
    // are not both rows, or two subfolders share their first level: their
    // paths would mix.
    template <class TSorted, class FSameKey, class FSameLevel> static bool
    WriteBack(const std::vector<TSorted> &sorted, std::uint32_t *first, FSameKey sameKey, FSameLevel sameFirstLevel) {
        for (std::size_t k = 0; k < sorted.size(); ++k) {
            std::uint32_t item = sorted[k].Item;
            if (k > 0) {
                const std::uint32_t before = sorted[k - 1].Item;
                const bool folders = (item & kSubfolder) && (before & kSubfolder);
                if (sameKey(sorted[k - 1], sorted[k])) {
                    if ((item | before) & kSubfolder) return false;
                    item |= kTied;
                } else if (folders && sameFirstLevel(sorted[k - 1], sorted[k])) {
                    return false;
                }
            }
            first[k] = item;
        }
        return true;
    }

    const TFolderGroups &Groups;
    const std::vector<std::int32_t> &RowEntry;
    TNameKeys *Keys;
    std::vector<TNamed> Named;
    std::vector<TKeyed> Keyed;
    std::string Block;
    std::u16string Text;
};

// Sorts the items of groups [first, last) with keys (null: code points);
// false when one cannot be.
bool SortGroups(const TFolderGroups &groups, const std::vector<std::int32_t> &rowEntry, TNameKeys *keys, TItems &items,
                std::size_t first, std::size_t last) {
    TGroupSorter sorter(groups, rowEntry, keys);
    // A folder's rows lie anywhere in the table: entries, then names, are
    // asked for a few items ahead of the group being sorted.
    constexpr std::size_t kAhead = 8;
    const std::size_t end = items.Start[last];
    std::uint32_t *const item = items.Items.data();
    std::size_t entriesAt = items.Start[first], namesAt = entriesAt;
    for (std::size_t g = first; g < last; ++g) {
        const std::size_t to = items.Start[g + 1];
        for (; entriesAt < std::min(end, to + 2 * kAhead); ++entriesAt)
            platform::Prefetch(&groups.Table.Items[static_cast<std::size_t>(sorter.EntryOf(item[entriesAt]))]);
        for (; namesAt < std::min(end, to + kAhead); ++namesAt) platform::Prefetch(sorter.NameOf(item[namesAt]).data());
        if (!sorter.Sort(item + items.Start[g], item + to)) return false;
    }
    return true;
}

// Every group sorted, the groups split between two cores by their items;
// keys is the calling thread's, the other makes its own.
bool SortAllGroups(const TFolderGroups &groups, const std::vector<std::int32_t> &rowEntry, TNameKeys *keys,
                   const TNameKeysMaker &nameKeys, TItems &items) {
    const std::size_t count = items.Start.size() - 1;
    std::size_t middle = count;
    if (items.Items.size() >= kTwoCoreCount && TWorkers::SecondCore())
        middle = static_cast<std::size_t>(
            std::upper_bound(items.Start.begin(), items.Start.end() - 1, items.Items.size() / 2) - items.Start.begin());
    bool upperSorted = true;
    TWorkers second;
    if (middle < count)
        second.Start([&](std::stop_token) {
            std::unique_ptr<TNameKeys> own = keys ? nameKeys() : nullptr;
            upperSorted = (!keys || own) && SortGroups(groups, rowEntry, own.get(), items, middle, count);
        });
    const bool lowerSorted = SortGroups(groups, rowEntry, keys, items, 0, middle);
    second.Join();
    return lowerSorted && upperSorted;
}

// The rows depth first from the top; ties keep their marks.
std::vector<std::uint32_t> WalkGroups(const TItems &items, std::size_t n) {
    std::vector<std::uint32_t> order;
    order.reserve(n);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> stack{{items.Start[0], items.Start[1]}};
    while (!stack.empty()) {
        auto &[at, end] = stack.back();
        if (at == end) {
            stack.pop_back();
            continue;
        }
        const std::uint32_t item = items.Items[at++];
        if (item & kSubfolder) {
            const std::uint32_t g = item & ~kSubfolder;
            stack.push_back({items.Start[g], items.Start[g + 1]});
        } else {
            order.push_back(item);
        }
    }
    return order;
}

// Runs of equal paths in the other order, each run keeping its own.
std::vector<std::uint32_t> Reversed(const std::vector<std::uint32_t> &marked) {
    std::vector<std::uint32_t> out;
    out.reserve(marked.size());
    std::size_t end = marked.size();
    while (end > 0) {
        std::size_t begin = end - 1;
        while (begin > 0 && (marked[begin] & kTied)) --begin;
        for (std::size_t k = begin; k < end; ++k) out.push_back(marked[k] & ~kTied);
        end = begin;
    }
    return out;
}

} // namespace

std::optional<std::vector<std::uint32_t>> PathOrder(const TFileIDs &table, std::size_t n, const TEntryOf &entryOf,
                                                    bool reversed, const TNameKeysMaker &nameKeys) {
    if (!table.PathsBuilt || n >= kTied) return std::nullopt;
    const std::unique_ptr<TNameKeys> keys = nameKeys ? nameKeys() : nullptr;
    if (nameKeys && !keys) return std::nullopt;
    TFolderGroups groups(table);
    std::vector<std::int32_t> rowEntry;
    std::vector<std::uint32_t> rowGroup;
    if (!PlaceRows(groups, n, entryOf, rowEntry, rowGroup)) return std::nullopt;
    TItems items = GroupItems(groups, rowGroup);
    if (!SortAllGroups(groups, rowEntry, keys.get(), nameKeys, items)) return std::nullopt;
    std::vector<std::uint32_t> order = WalkGroups(items, n);
    if (reversed) return Reversed(order);
    for (std::uint32_t &r : order) r &= ~kTied;
    return order;
}
