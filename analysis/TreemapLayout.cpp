#include "TreemapLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A ridge along one axis over [x1, x2] of height h.
void AddRidge(float x1, float x2, float h, float &linear, float &square) {
    if (x2 - x1 <= 0) return;
    linear += 4 * h * (x2 + x1) / (x2 - x1);
    square -= 4 * h / (x2 - x1);
}

TCushion WithRidges(TCushion s, const TTreemapRect &r, float h) {
    AddRidge(r.X0, r.X1, h, s.X1, s.X2);
    AddRidge(r.Y0, r.Y1, h, s.Y1, s.Y2);
    return s;
}

struct TItem {
    double Size;
    std::int32_t Node;
    bool Rest;
};

// Lays items over rect in rows that keep the tiles near square, each
// boundary computed once so neighbours share it exactly.
class TSquarifier {
public:
    void Place(const std::vector<TItem> &items, double total, TTreemapRect r, std::vector<TTreemapRect> &out) {
        out.resize(items.size());
        const double area = static_cast<double>(r.Width()) * r.Height();
        if (total <= 0 || area <= 0) {
            std::fill(out.begin(), out.end(), TTreemapRect{r.X0, r.Y0, r.X0, r.Y0});
            return;
        }
        const double scale = area / total;
        std::size_t i = 0;
        while (i < items.size()) {
            const bool column = r.Width() >= r.Height(); // the row runs along the shorter side
            const double side = column ? r.Height() : r.Width();
            std::size_t j = i;
            double rowSum = 0, best = std::numeric_limits<double>::infinity(), big = 0, small = 0;
            while (j < items.size()) {
                const double s = items[j].Size, sum = rowSum + s;
                const double hi = std::max(big, s), lo = j == i ? s : std::min(small, s);
                const double a = sum * scale, w2 = side * side;
                const double worst = std::max(w2 * hi * scale / (a * a), a * a / (w2 * lo * scale));
                if (j > i && worst > best) break;
                best = worst, rowSum = sum, big = hi, small = lo;
                ++j;
            }
            LayRow(items, i, j, rowSum, scale, column, j == items.size(), r, out);
            i = j;
        }
    }

private:
    static void LayRow(const std::vector<TItem> &items, std::size_t i, std::size_t j, double rowSum, double scale,
                       bool column, bool last, TTreemapRect &r, std::vector<TTreemapRect> &out) {
        const double side = column ? r.Height() : r.Width();
        const double thick = side > 0 ? rowSum * scale / side : 0;
        const float start = column ? r.X0 : r.Y0, limit = column ? r.X1 : r.Y1;
        const float end = last ? limit : std::min(limit, static_cast<float>(start + thick));
        const float from = column ? r.Y0 : r.X0, to = column ? r.Y1 : r.X1;
        double cum = 0;
        float pos = from;
        for (std::size_t k = i; k < j; ++k) {
            cum += items[k].Size;
            const float next = k + 1 == j ? to : std::min(to, static_cast<float>(from + side * (cum / rowSum)));
            out[k] = column ? TTreemapRect{start, pos, end, next} : TTreemapRect{pos, start, next, end};
            pos = next;
        }
        (column ? r.X0 : r.Y0) = end;
    }
};

struct TPending {
    TTreemapRect Rect;
    TCushion Surface;
    std::int32_t Node, Parent;
    std::uint16_t Depth;
    bool Rest;
};

class TLayouter {
public:
    TLayouter(const TTreemapTree &tree, const TTreemapLayoutOptions &options) : tree_(tree), options_(options) {}

    bool Run(std::int32_t root, const TTreemapRect &all, TTreemapLayout &out, const std::stop_token &stop) {
        stack_.push_back({all, WithRidges({}, all, options_.Height), root, -1, 0, false});
        while (!stack_.empty()) {
            if ((out.Tiles.size() & 0xFFF) == 0 && stop.stop_requested()) return false;
            const TPending p = stack_.back();
            stack_.pop_back();
            const auto t = static_cast<std::int32_t>(out.Tiles.size());
            out.Tiles.push_back({p.Rect, p.Surface, p.Node, p.Parent, t + 1, p.Depth, p.Rest});
            if (!p.Rest) Split(p, t);
        }
        for (std::size_t i = out.Tiles.size(); i-- > 1;) {
            TTreemapTile &up = out.Tiles[static_cast<std::size_t>(out.Tiles[i].Parent)];
            up.End = std::max(up.End, out.Tiles[i].End);
        }
        return true;
    }

private:
    // The children of the directory at tile t, pushed so the largest pops first.
    void Split(const TPending &p, std::int32_t t) {
        const TTreemapNode &n = tree_.Nodes[static_cast<std::size_t>(p.Node)];
        if (n.ChildCount == 0) return;
        const std::int32_t *kids = tree_.ChildrenOf(p.Node);
        double childSum = 0;
        for (std::int32_t k = 0; k < n.ChildCount; ++k)
            childSum += static_cast<double>(tree_.Nodes[static_cast<std::size_t>(kids[k])].Size);
        const double total = std::max(static_cast<double>(n.Size), childSum);
        const double area = static_cast<double>(p.Rect.Width()) * p.Rect.Height();
        if (total <= 0 || area <= 0) return;
        const double minSize = options_.MinArea * total / area;
        items_.clear();
        double kept = 0;
        for (std::int32_t k = 0; k < n.ChildCount; ++k) {
            const double s = static_cast<double>(tree_.Nodes[static_cast<std::size_t>(kids[k])].Size);
            if (s <= 0 || s < minSize) break; // largest first: the rest are smaller still
            items_.push_back({s, kids[k], false});
            kept += s;
        }
        if (items_.empty()) return;
        if (total - kept > 0) items_.push_back({total - kept, p.Node, true});
        squarifier_.Place(items_, total, p.Rect, rects_);
        const float h = options_.Height * std::pow(options_.Falloff, static_cast<float>(p.Depth + 1));
        for (std::size_t k = items_.size(); k-- > 0;)
            stack_.push_back({rects_[k], WithRidges(p.Surface, rects_[k], h), items_[k].Node, t,
                              static_cast<std::uint16_t>(p.Depth + 1), items_[k].Rest});
    }

    const TTreemapTree &tree_;
    const TTreemapLayoutOptions &options_;
    std::vector<TPending> stack_;
    std::vector<TItem> items_;
    std::vector<TTreemapRect> rects_;
    TSquarifier squarifier_;
};

} // namespace

bool LayoutTreemap(const TTreemapTree &tree, std::int32_t root, int width, int height, TTreemapLayout &out,
                   const std::stop_token &stop, const TTreemapLayoutOptions &options) {
    out.Tiles.clear();
    out.Root = root;
    out.Width = width;
    out.Height = height;
    if (root < 0 || static_cast<std::size_t>(root) >= tree.Nodes.size() || width <= 0 || height <= 0) return true;
    TLayouter layouter(tree, options);
    if (layouter.Run(root, {0, 0, static_cast<float>(width), static_cast<float>(height)}, out, stop)) return true;
    out.Tiles.clear();
    return false;
}

std::int32_t TTreemapLayout::TileAt(float x, float y) const {
    if (Tiles.empty() || !Tiles[0].Rect.Contains(x, y)) return -1;
    std::int32_t at = 0, k = 1;
    while (k < Tiles[static_cast<std::size_t>(at)].End) {
        const TTreemapTile &tile = Tiles[static_cast<std::size_t>(k)];
        if (tile.Rect.Contains(x, y)) at = k++;
        else
            k = tile.End;
    }
    return at;
}

std::int32_t TTreemapLayout::TileOf(const TTreemapTree &tree, std::int32_t node) const {
    for (; node >= 0; node = tree.Nodes[static_cast<std::size_t>(node)].Parent) {
        for (std::size_t i = 0; i < Tiles.size(); ++i)
            if (Tiles[i].Node == node && !Tiles[i].Rest) return static_cast<std::int32_t>(i);
        if (node == Root) break;
    }
    return -1;
}

namespace {

// Whether each node lies in the tree under its root: its chain of parents
// reaches the root (a chain that runs into a loop does not). Each chain is
// followed once, so the whole tree costs one pass in its own order instead
// of a visit per node in child order, which misses the cache at every node.
std::vector<bool> UnderTreeRoot(const TTreemapTree &tree) {
    enum : std::uint8_t { kUnknown, kUnder, kOutside, kOnChain };
    const std::size_t n = tree.Nodes.size();
    std::vector<std::uint8_t> state(n, kUnknown);
    state[static_cast<std::size_t>(tree.Root)] = kUnder;
    std::vector<std::int32_t> chain;
    for (std::size_t k = 0; k < n; ++k) {
        std::int32_t at = static_cast<std::int32_t>(k);
        while (at >= 0 && state[static_cast<std::size_t>(at)] == kUnknown) {
            state[static_cast<std::size_t>(at)] = kOnChain;
            chain.push_back(at);
            at = tree.Nodes[static_cast<std::size_t>(at)].Parent;
        }
        const bool under = at >= 0 && state[static_cast<std::size_t>(at)] == kUnder;
        for (const std::int32_t c : chain) state[static_cast<std::size_t>(c)] = under ? kUnder : kOutside;
        chain.clear();
    }
    std::vector<bool> under(n);
    for (std::size_t k = 0; k < n; ++k) under[k] = state[k] == kUnder;
    return under;
}

} // namespace

std::vector<TExtensionShare> TopExtensions(const TTreemapTree &tree, std::int32_t root, std::size_t count) {
    std::vector<TExtensionShare> shares(tree.Extensions.size());
    for (std::size_t e = 0; e < shares.size(); ++e) shares[e].Extension = static_cast<std::uint32_t>(e);
    if (root < 0 || static_cast<std::size_t>(root) >= tree.Nodes.size()) return {};
    if (root == tree.Root) {
        const std::vector<bool> under = UnderTreeRoot(tree);
        for (std::size_t k = 0; k < tree.Nodes.size(); ++k)
            if (const TTreemapNode &n = tree.Nodes[k]; !n.Directory && under[k]) shares[n.Extension].Bytes += n.Size;
    } else {
        std::vector<std::int32_t> todo{root};
        while (!todo.empty()) {
            const TTreemapNode &n = tree.Nodes[static_cast<std::size_t>(todo.back())];
            const std::int32_t node = todo.back();
            todo.pop_back();
            if (!n.Directory) shares[n.Extension].Bytes += n.Size;
            const std::int32_t *kids = tree.ChildrenOf(node);
            todo.insert(todo.end(), kids, kids + n.ChildCount);
        }
    }
    shares.erase(shares.begin()); // no extension: drawn with the rest
    std::erase_if(shares, [](const TExtensionShare &s) { return s.Bytes <= 0; });
    const std::size_t top = std::min(count, shares.size());
    std::partial_sort(shares.begin(), shares.begin() + static_cast<std::ptrdiff_t>(top), shares.end(),
                      [](const TExtensionShare &a, const TExtensionShare &b) {
                          return a.Bytes != b.Bytes ? a.Bytes > b.Bytes : a.Extension < b.Extension;
                      });
    shares.resize(top);
    return shares;
}
