// The treemap: layout invariants on generated trees, the volume's tree, and
// the painted pixels.
#include "analysis/Analysis.h"
#include "analysis/TreemapPainter.h"
#include "platform/drives/DriveTable.h"
#include "test_util.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

// A tree from parent links (node 0 the root); a directory's size is the sum
// of its children's unless given.
struct TShape {
    std::vector<std::int32_t> Parent;
    std::vector<std::int64_t> Size; // files; directories: -1 for the sum
    std::vector<bool> Directory;
    void Add(std::int32_t parent, std::int64_t size, bool directory) {
        Parent.push_back(parent);
        Size.push_back(size);
        Directory.push_back(directory);
    }
};

TTreemapTree MakeTree(const TShape &s) {
    TTreemapTree tree;
    const std::size_t n = s.Parent.size();
    tree.Nodes.resize(n);
    std::vector<std::int64_t> sum(n, 0);
    // Children are added after their parents: sum from the end.
    for (std::size_t k = n; k-- > 0;) {
        const std::int64_t own = s.Directory[k] && s.Size[k] < 0 ? sum[k] : s.Size[k];
        tree.Nodes[k].Size = own;
        tree.Nodes[k].Entry = static_cast<std::int32_t>(k);
        tree.Nodes[k].Directory = s.Directory[k];
        tree.Nodes[k].Extension = s.Directory[k] ? 0 : static_cast<std::uint32_t>(1 + k % 3);
        if (s.Parent[k] >= 0) sum[static_cast<std::size_t>(s.Parent[k])] += own;
    }
    tree.Extensions = {"", "a", "b", "c"};
    tree.Root = 0;
    EXPECT_TRUE(tree.Link(s.Parent));
    return tree;
}

TShape Wide(int files) {
    TShape s;
    s.Add(-1, -1, true);
    std::mt19937 random(7);
    for (int i = 0; i < files; ++i) s.Add(0, 1 + random() % 100000, false);
    return s;
}

TShape Deep(int levels) {
    TShape s;
    s.Add(-1, -1, true);
    for (int i = 1; i <= levels; ++i) {
        s.Add(static_cast<std::int32_t>(s.Parent.size()) - (i == 1 ? 1 : 2), -1, true);
        s.Add(static_cast<std::int32_t>(s.Parent.size()) - 1, 1000, false);
    }
    return s;
}

TShape Random(int nodes, bool zeros) {
    TShape s;
    s.Add(-1, -1, true);
    std::mt19937 random(11);
    std::vector<std::int32_t> dirs{0};
    for (int i = 1; i < nodes; ++i) {
        const std::int32_t parent = dirs[random() % dirs.size()];
        const bool dir = random() % 5 == 0;
        const std::int64_t size = zeros && random() % 4 == 0 ? 0 : 1 + (std::int64_t{1} << (random() % 30));
        if (dir) dirs.push_back(static_cast<std::int32_t>(s.Parent.size()));
        s.Add(parent, dir ? -1 : size, dir);
    }
    return s;
}

// A directory that says it holds more than its children: the rest is its own.
TShape Leftover() {
    TShape s;
    s.Add(-1, 1000, true);
    s.Add(0, 300, false);
    s.Add(0, 200, false);
    s.Add(0, 0, false);
    return s;
}

float Area(const TTreemapRect &r) { return r.Width() * r.Height(); }

// Every invariant of a layout over w x h.
void CheckLayout(const TTreemapTree &tree, const TTreemapLayout &layout, int w, int h) {
    ASSERT_FALSE(layout.Tiles.empty());
    const float eps = 1e-3f;
    std::vector<int> owners(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
    for (std::int32_t t = 0; t < static_cast<std::int32_t>(layout.Tiles.size()); ++t) {
        const TTreemapTile &tile = layout.Tiles[static_cast<std::size_t>(t)];
        const TTreemapNode &node = tree.Nodes[static_cast<std::size_t>(tile.Node)];
        EXPECT_TRUE(tile.Rest || node.Size > 0 || t == 0) << "a zero-size entry took area, tile " << t;
        if (tile.Parent >= 0) {
            const TTreemapTile &up = layout.Tiles[static_cast<std::size_t>(tile.Parent)];
            ASSERT_LT(tile.Parent, t);
            EXPECT_TRUE(tile.Rect.X0 >= up.Rect.X0 - eps && tile.Rect.X1 <= up.Rect.X1 + eps &&
                        tile.Rect.Y0 >= up.Rect.Y0 - eps && tile.Rect.Y1 <= up.Rect.Y1 + eps)
                << "tile " << t << " leaves its parent";
            // The area is the size's share of the parent's.
            const TTreemapNode &dir = tree.Nodes[static_cast<std::size_t>(up.Node)];
            double childSum = 0;
            for (std::int32_t k = 0; k < dir.ChildCount; ++k)
                childSum += static_cast<double>(tree.Nodes[static_cast<std::size_t>(tree.ChildrenOf(up.Node)[k])].Size);
            const double total = std::max(static_cast<double>(dir.Size), childSum);
            if (!tile.Rest) {
                const double want = static_cast<double>(node.Size) / total * Area(up.Rect);
                EXPECT_NEAR(Area(tile.Rect), want, 1e-3 * Area(up.Rect) + 0.01) << "tile " << t;
            }
        }
        if (!layout.Leaf(t)) continue;
        const int x0 = static_cast<int>(std::ceil(tile.Rect.X0 - 0.5f)),
                  x1 = static_cast<int>(std::ceil(tile.Rect.X1 - 0.5f));
        const int y0 = static_cast<int>(std::ceil(tile.Rect.Y0 - 0.5f)),
                  y1 = static_cast<int>(std::ceil(tile.Rect.Y1 - 0.5f));
        // The pixels of a tile are its area within a pixel of rounding along each side.
        const double pixels = static_cast<double>(std::max(0, x1 - x0)) * std::max(0, y1 - y0);
        EXPECT_LE(std::abs(pixels - Area(tile.Rect)), tile.Rect.Width() + tile.Rect.Height() + 1) << "tile " << t;
        for (int y = std::max(0, y0); y < std::min(h, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(w, x1); ++x) ++owners[static_cast<std::size_t>(y * w + x)];
    }
    // No two leaves share a pixel, and none is left uncovered.
    const auto wrong = std::count_if(owners.begin(), owners.end(), [](int n) { return n != 1; });
    EXPECT_EQ(wrong, 0);
    // Every point maps to the deepest tile holding it, a leaf.
    std::mt19937 random(3);
    for (int i = 0; i < 2000; ++i) {
        const float x = static_cast<float>(random() % (w * 16)) / 16, y = static_cast<float>(random() % (h * 16)) / 16;
        const std::int32_t t = layout.TileAt(x, y);
        ASSERT_GE(t, 0);
        EXPECT_TRUE(layout.Leaf(t));
        for (std::int32_t up = t; up >= 0; up = layout.Tiles[static_cast<std::size_t>(up)].Parent)
            EXPECT_TRUE(layout.Tiles[static_cast<std::size_t>(up)].Rect.Contains(x, y));
    }
}

} // namespace

TEST(Treemap, LayoutInvariants) {
    const struct {
        const char *Name;
        TShape Shape;
        int W, H;
    } cases[] = {
        {"single file",
         [] {
             TShape s;
             s.Add(-1, -1, true);
             s.Add(0, 5, false);
             return s;
         }(),
         64, 48},
        {"wide", Wide(5000), 400, 300},
        {"wide, narrow picture", Wide(300), 1000, 40},
        {"deep", Deep(3000), 300, 200},
        {"random", Random(20000, false), 640, 480},
        {"random with zero sizes", Random(5000, true), 320, 200},
        {"directory larger than its children", Leftover(), 100, 100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const TTreemapTree tree = MakeTree(c.Shape);
        TTreemapLayout layout;
        ASSERT_TRUE(LayoutTreemap(tree, tree.Root, c.W, c.H, layout));
        CheckLayout(tree, layout, c.W, c.H);
    }
}

TEST(Treemap, SubPixelTilesMergeIntoTheirDirectory) {
    TShape s = Wide(1);
    s.Size[1] = 1'000'000;
    for (int i = 0; i < 1000; ++i) s.Add(0, 1, false);
    const TTreemapTree tree = MakeTree(s);
    TTreemapLayout layout;
    ASSERT_TRUE(LayoutTreemap(tree, tree.Root, 100, 100, layout));
    // The root, the large file and one rest tile for the thousand small ones.
    ASSERT_EQ(layout.Tiles.size(), 3u);
    EXPECT_TRUE(layout.Tiles[2].Rest);
    EXPECT_NEAR(Area(layout.Tiles[2].Rect), 10000.0 * 1000 / 1'001'000, 0.01);
}

// The whole tree's bytes by extension (one pass over the nodes) are its
// subtrees' (each a walk down from its top) and its own files': files
// outside the tree, under a folder without a parent or in a loop of
// folders, count nowhere.
TEST(Treemap, ExtensionBytesOfTheWholeTreeAreThoseOfItsSubtrees) {
    TShape s = Random(5000, true);
    const auto n = static_cast<std::int32_t>(s.Parent.size());
    s.Add(-1, -1, true);    // n: a folder without a parent
    s.Add(n, 777, false);   // n + 1
    s.Add(n + 3, -1, true); // n + 2 and n + 3: each the other's parent
    s.Add(n + 2, -1, true);
    s.Add(n + 3, 555, false); // n + 4
    TTreemapTree tree = MakeTree(s);
    tree.Extensions.push_back("d");
    tree.Nodes[static_cast<std::size_t>(n + 1)].Extension = tree.Nodes[static_cast<std::size_t>(n + 4)].Extension = 4;
    const std::size_t kinds = tree.Extensions.size();
    std::vector<std::int64_t> want(kinds, 0), got(kinds, 0);
    const TTreemapNode &root = tree.Nodes[static_cast<std::size_t>(tree.Root)];
    for (std::int32_t k = 0; k < root.ChildCount; ++k) {
        const std::int32_t child = tree.ChildrenOf(tree.Root)[k];
        const TTreemapNode &c = tree.Nodes[static_cast<std::size_t>(child)];
        if (!c.Directory) want[c.Extension] += c.Size;
        else
            for (const TExtensionShare &e : TopExtensions(tree, child, kinds)) want[e.Extension] += e.Bytes;
    }
    for (const TExtensionShare &e : TopExtensions(tree, tree.Root, kinds)) got[e.Extension] = e.Bytes;
    EXPECT_EQ(got, want);
    EXPECT_EQ(got[4], 0);
    EXPECT_GT(got[1] + got[2] + got[3], 0);
}

TEST(Treemap, ExtensionsOfNames) {
    const struct {
        const char16_t *Name;
        const char *Extension;
    } cases[] = {{u"a.TXT", "txt"},  {u"archive.tar.gz", "gz"}, {u"noext", ""},
                 {u".bashrc", ""},   {u"x.toolongext", ""},     {u"x.ä", ""},
                 {u"trailing.", ""}, {u"v.Mp4", "mp4"}};
    for (const auto &c : cases) EXPECT_EQ(ExtensionOf(c.Name), c.Extension);
}

TEST(Treemap, StopRequestLeavesNoLayout) {
    const TTreemapTree tree = MakeTree(Random(20000, false));
    std::stop_source stop;
    stop.request_stop();
    TTreemapLayout layout;
    EXPECT_FALSE(LayoutTreemap(tree, tree.Root, 640, 480, layout, stop.get_token()));
    EXPECT_TRUE(layout.Tiles.empty());
}

namespace {

bool ScanFixture(TVolumeAnalysis &a, const std::string &name) {
    const std::string path = FixtureImage(name);
    if (path.empty()) return false;
    platform::ResetDrives();
    std::string why;
    const auto letters = platform::AddSource(path, 0, &why);
    return !letters.empty() && a.ChooseDrive(std::string(1, letters[0]) + ":\\") && a.ScanDrive();
}

} // namespace

// The volume's tree holds every directory with its subtree's size in the
// basis asked for (used by default), and the files under their directories;
// the layout of the real volume keeps the invariants.
TEST(Treemap, VolumeTree) {
    TVolumeAnalysis a;
    ASSERT_TRUE(ScanFixture(a, "basic"));
    for (TSizeBasis basis : {TSizeBasis::Real, TSizeBasis::Allocated}) {
        const TTreemapTree other = BuildTreemapTree(a, basis);
        EXPECT_EQ(other.Basis, basis);
        for (const TTreemapNode &n : other.Nodes) {
            if (n.Entry < 0 || n.Directory) continue;
            EXPECT_EQ(n.Size, EntrySize(a.FileIDs()->Items[static_cast<std::size_t>(n.Entry)], basis));
        }
        const TDirTotals *root = nullptr;
        for (const TDirTotals &d : a.Dirs())
            if (d.ID == 5 && (!root || d.UsedSizeSubdirs > root->UsedSizeSubdirs)) root = &d;
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(other.Nodes[static_cast<std::size_t>(other.Root)].Size, SubtreeSize(*root, basis));
    }
    const TTreemapTree tree = BuildTreemapTree(a);
    EXPECT_EQ(tree.Basis, TSizeBasis::Used);
    ASSERT_GE(tree.Root, 0);
    // The root's rows: the one that holds the subtree is drawn.
    const TDirTotals *rootRow = nullptr;
    for (const TDirTotals &d : a.Dirs())
        if (d.ID == 5 && (!rootRow || d.UsedSizeSubdirs > rootRow->UsedSizeSubdirs)) rootRow = &d;
    ASSERT_NE(rootRow, nullptr);
    const TDirTotals &root = *rootRow;
    EXPECT_EQ(tree.Nodes[static_cast<std::size_t>(tree.Root)].Size, root.UsedSizeSubdirs);
    EXPECT_EQ(tree.NodeOfEntry(root.FileIndex), tree.Root);
    std::int64_t files = 0;
    for (const TTreemapNode &n : tree.Nodes) {
        if (n.Directory) continue;
        ++files;
        const TFileID &e = a.FileIDs()->Items[static_cast<std::size_t>(n.Entry)];
        EXPECT_EQ(n.Size, e.UsedSize);
        const TFileID &dir =
            a.FileIDs()->Items[static_cast<std::size_t>(tree.Nodes[static_cast<std::size_t>(n.Parent)].Entry)];
        EXPECT_EQ(dir.ID, e.ParentID);
    }
    EXPECT_GT(files, 1000);
    TTreemapLayout layout;
    ASSERT_TRUE(LayoutTreemap(tree, tree.Root, 320, 200, layout));
    CheckLayout(tree, layout, 320, 200);
}

// The picture of a fixture: tiles in their extension's colour, lit from the
// upper left, and the legend's swatches.
TEST(Treemap, PaintedPixels) {
    TVolumeAnalysis a;
    ASSERT_TRUE(ScanFixture(a, "basic"));
    const TTreemapTree tree = BuildTreemapTree(a);
    TTreemapLayout layout;
    const QImage image = RenderTreemap(tree, tree.Root, QSize(400, 300), layout);
    ASSERT_EQ(image.size(), QSize(400, 300));
    const TTreemapPalette palette = MakeTreemapPalette(tree, tree.Root);
    ASSERT_FALSE(palette.Top.empty());
    // The largest file tile.
    std::int32_t best = -1;
    for (std::int32_t t = 0; t < static_cast<std::int32_t>(layout.Tiles.size()); ++t) {
        const TTreemapTile &tile = layout.Tiles[static_cast<std::size_t>(t)];
        if (!tile.Rest && !tree.Nodes[static_cast<std::size_t>(tile.Node)].Directory &&
            (best < 0 || Area(tile.Rect) > Area(layout.Tiles[static_cast<std::size_t>(best)].Rect)))
            best = t;
    }
    ASSERT_GE(best, 0);
    const TTreemapTile &tile = layout.Tiles[static_cast<std::size_t>(best)];
    ASSERT_GT(tile.Rect.Width(), 8);
    ASSERT_GT(tile.Rect.Height(), 8);
    const QRgb want = palette.ByExtension[tree.Nodes[static_cast<std::size_t>(tile.Node)].Extension];
    auto at = [&](float fx, float fy) {
        return image.pixel(static_cast<int>(tile.Rect.X0 + fx * tile.Rect.Width()),
                           static_cast<int>(tile.Rect.Y0 + fy * tile.Rect.Height()));
    };
    // The colour scaled by the light, channel by channel.
    const QRgb centre = at(0.5f, 0.5f);
    const double light = static_cast<double>(qRed(centre) + qGreen(centre) + qBlue(centre)) /
                         std::max(1, qRed(want) + qGreen(want) + qBlue(want));
    EXPECT_GT(light, 0.5);
    for (auto [got, base] :
         {std::pair{qRed(centre), qRed(want)}, {qGreen(centre), qGreen(want)}, {qBlue(centre), qBlue(want)}})
        EXPECT_NEAR(got, std::min(255.0, base * light), 3.0);
    // Shaded, not flat: the ridges of the tile and its directories.
    EXPECT_NE(at(0.1f, 0.1f), at(0.9f, 0.9f));
    // The legend: the first swatch in the colour of the extension with the most bytes.
    const int strip = 300 - kTreemapLegendHeight, box = kTreemapLegendHeight - 8;
    EXPECT_EQ(image.pixel(4 + box / 2, strip + 4 + box / 2), palette.ByExtension[palette.Top[0].Extension]);
}

// One tile alone: its cushion is lit from the upper left, brightest inside,
// darkest at the lower right edge.
TEST(Treemap, CushionShading) {
    TShape s;
    s.Add(-1, -1, true);
    s.Add(0, 100, false);
    const TTreemapTree tree = MakeTree(s);
    TTreemapLayout layout;
    ASSERT_TRUE(LayoutTreemap(tree, tree.Root, 100, 100, layout));
    QImage image(100, 100, QImage::Format_RGB32);
    ASSERT_TRUE(PaintTreemap(tree, layout, MakeTreemapPalette(tree, tree.Root), image));
    auto brightness = [&](int x, int y) {
        const QRgb c = image.pixel(x, y);
        return qRed(c) + qGreen(c) + qBlue(c);
    };
    EXPECT_GT(brightness(20, 20), brightness(80, 80));
    EXPECT_GT(brightness(50, 50), brightness(99, 99));
    EXPECT_GT(brightness(45, 45), brightness(0, 99));
    EXPECT_GT(brightness(50, 50), brightness(50, 99));
}

// The legend names the size the areas measure, writes shares as the Share
// column does (the regional decimal separator), and a narrow strip leaves
// out whole entries from the smallest extension on, never "other".
TEST(Treemap, LegendEntriesAndTheirFit) {
    TVolumeAnalysis a;
    ASSERT_TRUE(ScanFixture(a, "basic"));
    const TTreemapTree tree = BuildTreemapTree(a, TSizeBasis::Allocated);
    const TTreemapPalette palette = MakeTreemapPalette(tree, tree.Root);
    const std::vector<TTreemapLegendEntry> entries = TreemapLegendEntries(tree, palette, TNumberFormat{".", ","});
    ASSERT_EQ(entries.size(), palette.Top.size() + 2);
    EXPECT_EQ(entries.front().Text.toStdString(), "Allocated size:");
    EXPECT_FALSE(entries.front().Swatch);
    EXPECT_TRUE(entries.back().Other);
    EXPECT_EQ(entries.back().Colour, palette.Other);
    const QRegularExpression share("^(\\.[a-z0-9]+|other) [0-9]+,[0-9] %$");
    for (std::size_t k = 1; k < entries.size(); ++k)
        EXPECT_TRUE(share.match(entries[k].Text).hasMatch()) << entries[k].Text.toStdString();

    auto widthOf = [](const TTreemapLegendEntry &e) { return static_cast<int>(e.Text.size()) * 6 + 16; };
    int all = 0;
    for (const TTreemapLegendEntry &e : entries) all += widthOf(e);
    for (int width = 0; width <= all + 10; width += 7) {
        const std::vector<std::size_t> shown = FitTreemapLegend(entries, width, widthOf);
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back(), entries.size() - 1) << "\"other\" stays at " << width;
        int used = 0;
        for (std::size_t k : shown) used += widthOf(entries[k]);
        if (shown.size() > 1) {
            EXPECT_LE(used, width);
        }
        // The extensions shown are the largest ones, in order.
        std::size_t next = shown.front() == 0 ? 1 : 0;
        for (std::size_t i = next; i + 1 < shown.size(); ++i) EXPECT_EQ(shown[i], i + (shown.front() == 0 ? 0 : 1));
        if (width >= all) {
            EXPECT_EQ(shown.size(), entries.size());
        }
    }
}
