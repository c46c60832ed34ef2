#include "TreemapTree.h"

#include "ntfs/Layout.h"

#include "Analysis.h"

#include <algorithm>
#include <unordered_map>

namespace {

// How often long loops look at the stop request.
constexpr std::size_t kStopCheck = 1u << 14;

bool Stopped(std::size_t i, const std::stop_token &stop) { return (i % kStopCheck) == 0 && stop.stop_requested(); }

// Extensions longer than this are rather parts of names.
constexpr std::size_t kMaxExtension = 8;

} // namespace

std::string ExtensionOf(std::u16string_view name) {
    const std::size_t dot = name.rfind(u'.');
    if (dot == std::u16string_view::npos || dot == 0 || name.size() - dot - 1 > kMaxExtension) return {};
    std::string ext;
    for (char16_t ch : name.substr(dot + 1)) {
        if (ch >= u'A' && ch <= u'Z') ch = static_cast<char16_t>(ch - u'A' + u'a');
        const bool plain = (ch >= u'a' && ch <= u'z') || (ch >= u'0' && ch <= u'9');
        if (!plain) return {};
        ext.push_back(static_cast<char>(ch));
    }
    return ext;
}

bool TTreemapTree::Link(const std::vector<std::int32_t> &parent, const std::stop_token &stop) {
    const std::size_t n = Nodes.size();
    std::vector<std::int32_t> count(n + 1, 0);
    for (std::size_t k = 0; k < n; ++k)
        if (parent[k] >= 0) ++count[static_cast<std::size_t>(parent[k]) + 1];
    for (std::size_t k = 0; k < n; ++k) {
        Nodes[k].FirstChild = count[k];
        Nodes[k].ChildCount = count[k + 1];
        Nodes[k].Parent = parent[k];
        count[k + 1] += count[k];
    }
    Children.assign(static_cast<std::size_t>(count[n]), 0);
    for (std::size_t k = 0; k < n; ++k) {
        if (Stopped(k, stop)) return false;
        if (parent[k] >= 0)
            Children[static_cast<std::size_t>(count[static_cast<std::size_t>(parent[k])]++)] =
                static_cast<std::int32_t>(k);
    }
    for (std::size_t k = 0; k < n; ++k) {
        if (Stopped(k, stop)) return false;
        std::int32_t *first = Children.data() + Nodes[k].FirstChild;
        std::sort(first, first + Nodes[k].ChildCount, [this](std::int32_t a, std::int32_t b) {
            const std::int64_t sa = Nodes[static_cast<std::size_t>(a)].Size,
                               sb = Nodes[static_cast<std::size_t>(b)].Size;
            return sa != sb ? sa > sb : a < b;
        });
    }
    std::int32_t top = -1;
    for (std::size_t k = 0; k < n; ++k)
        if (Nodes[k].Entry > top) top = Nodes[k].Entry;
    nodeOfEntry_.assign(static_cast<std::size_t>(top + 1), -1);
    for (std::size_t k = 0; k < n; ++k)
        if (Nodes[k].Entry >= 0) nodeOfEntry_[static_cast<std::size_t>(Nodes[k].Entry)] = static_cast<std::int32_t>(k);
    return !stop.stop_requested();
}

std::int32_t TTreemapTree::NodeOfEntry(std::int32_t entry) const {
    return entry >= 0 && static_cast<std::size_t>(entry) < nodeOfEntry_.size()
               ? nodeOfEntry_[static_cast<std::size_t>(entry)]
               : -1;
}

namespace {

// Extension numbers by the extension packed into 8 bytes.
class TExtensionTable {
public:
    explicit TExtensionTable(std::vector<std::string> &names) : names_(names) {}
    std::uint32_t Of(std::u16string_view name) {
        const std::string ext = ExtensionOf(name); // short: kept in the string itself
        if (ext.empty()) return 0;
        std::uint64_t key = 0;
        for (char ch : ext) key = key << 8 | static_cast<unsigned char>(ch);
        auto [it, added] = numbers_.try_emplace(key, static_cast<std::uint32_t>(names_.size()));
        if (added) names_.push_back(ext);
        return it->second;
    }

private:
    std::vector<std::string> &names_;
    std::unordered_map<std::uint64_t, std::uint32_t> numbers_;
};

// Directory rows by record number in one array: the tree looks up a row for
// every entry of the table, which a search per entry would make slow.
class TRowOfId {
public:
    explicit TRowOfId(const std::vector<TDirTotals> &dirs) {
        std::int64_t top = -1;
        for (const TDirTotals &d : dirs) top = std::max(top, d.ID);
        if (top >= 0 && top < (std::int64_t{1} << 31)) direct_.assign(static_cast<std::size_t>(top) + 1, -1);
        for (std::size_t r = 0; r < dirs.size(); ++r) {
            const std::int64_t id = dirs[r].ID;
            if (id < 0 || static_cast<std::size_t>(id) >= direct_.size()) continue;
            // The root has two rows, one of them empty: the one holding the subtree counts.
            std::int32_t &row = direct_[static_cast<std::size_t>(id)];
            if (row < 0 || dirs[r].UsedSizeSubdirs > dirs[static_cast<std::size_t>(row)].UsedSizeSubdirs)
                row = static_cast<std::int32_t>(r);
        }
    }
    std::int32_t operator()(std::int64_t id) const {
        return id >= 0 && static_cast<std::size_t>(id) < direct_.size() ? direct_[static_cast<std::size_t>(id)] : -1;
    }

private:
    std::vector<std::int32_t> direct_;
};

} // namespace

TTreemapTree BuildTreemapTree(const TVolumeAnalysis &a, TSizeBasis basis, const std::stop_token &stop) {
    TTreemapTree tree;
    tree.Basis = basis;
    if (!a.FileIDs() || a.Dirs().empty()) return tree;
    const TFileIDs &table = *a.FileIDs();
    const TRowOfId rowOf(a.Dirs());
    auto rowOfId = [&rowOf](std::int64_t id) { return rowOf(id); };
    std::vector<std::int32_t> parent;
    tree.Nodes.reserve(static_cast<std::size_t>(table.Count()));
    parent.reserve(static_cast<std::size_t>(table.Count()));
    for (std::size_t r = 0; r < a.Dirs().size(); ++r) {
        const TDirTotals &d = a.Dirs()[r];
        const TFileID &e = table.Items[static_cast<std::size_t>(d.FileIndex)];
        const bool counted = rowOfId(d.ID) == static_cast<std::int32_t>(r);
        const std::int32_t p = d.ID == ntfs::sysrecord::Root || !counted ? -1 : rowOfId(e.ParentID);
        // A second row of the same directory stays out of the tree.
        tree.Nodes.push_back({counted ? std::max<std::int64_t>(SubtreeSize(d, basis), 0) : 0,
                              counted ? d.FileIndex : -1, -1, 0, 0, 0, true});
        parent.push_back(p == static_cast<std::int32_t>(r) ? -1 : p);
        if (d.ID == ntfs::sysrecord::Root && counted) tree.Root = static_cast<std::int32_t>(r);
    }
    TExtensionTable extensions(tree.Extensions);
    for (std::int32_t i = 0; i < table.Count(); ++i) {
        if (Stopped(static_cast<std::size_t>(i), stop)) return {};
        const TFileID &e = table.Items[static_cast<std::size_t>(i)];
        if (e.Kind == KIND_DIRECTORY || a.Hidden(i)) continue;
        // An entry with a directory row of its own is drawn as that directory.
        if (const std::int32_t own = rowOfId(e.ID); own >= 0 && a.Dirs()[static_cast<std::size_t>(own)].FileIndex == i)
            continue;
        const std::int32_t p = rowOfId(e.ParentID);
        if (p < 0) continue;
        tree.Nodes.push_back(
            {std::max<std::int64_t>(EntrySize(e, basis), 0), i, -1, 0, 0, extensions.Of(table.Name(i)), false});
        parent.push_back(p);
    }
    if (!tree.Link(parent, stop)) return {};
    return tree;
}
