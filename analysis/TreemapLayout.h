// Squarified treemap layout: a subtree of a TTreemapTree in, rectangles out.
// Areas follow the sizes; a child smaller than a pixel is merged with the
// space no child takes into one "rest" tile of its directory, so the tiles
// stay a few per pixel however many files the volume holds.
#pragma once

#include "TreemapTree.h"

#include <cstdint>
#include <stop_token>
#include <vector>

struct TTreemapRect {
    float X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
    float Width() const { return X1 - X0; }
    float Height() const { return Y1 - Y0; }
    bool Contains(float x, float y) const { return x >= X0 && x < X1 && y >= Y0 && y < Y1; }
};

// Cushion surface z = A.x*x*x + B.x*x + A.y*y*y + B.y*y summed over the
// nesting levels: the ridges that make the nesting visible without borders.
struct TCushion {
    float X1 = 0, X2 = 0, Y1 = 0, Y2 = 0; // linear and square coefficients per axis
};

struct TTreemapTile {
    TTreemapRect Rect;
    TCushion Surface;
    std::int32_t Node = -1;   // for a rest tile its directory
    std::int32_t Parent = -1; // tile index; -1 at the top
    std::int32_t End = 0;     // index after this tile's subtree (tiles are in preorder)
    std::uint16_t Depth = 0;
    bool Rest = false;
};

struct TTreemapLayout {
    std::vector<TTreemapTile> Tiles; // preorder; a tile's children follow it
    std::int32_t Root = -1;          // tree node laid out
    int Width = 0, Height = 0;
    bool Leaf(std::int32_t i) const { return Tiles[static_cast<std::size_t>(i)].End == i + 1; }
    // The deepest tile at (x, y), -1 outside.
    std::int32_t TileAt(float x, float y) const;
    // The tile of node, or else of its nearest ancestor that has one; -1.
    std::int32_t TileOf(const TTreemapTree &tree, std::int32_t node) const;
};

struct TTreemapLayoutOptions {
    float MinArea = 1.0f;  // pixels; smaller children merge into their directory's rest
    float Height = 0.5f;   // ridge height of the top level
    float Falloff = 0.75f; // ridge height factor per level down
};

// Lays out node root of tree over width x height pixels. False (layout
// empty) when stop was requested meanwhile.
bool LayoutTreemap(const TTreemapTree &tree, std::int32_t root, int width, int height, TTreemapLayout &out,
                   const std::stop_token &stop = {}, const TTreemapLayoutOptions &options = {});

// Bytes per extension under root, and the extensions with the most bytes.
struct TExtensionShare {
    std::uint32_t Extension = 0;
    std::int64_t Bytes = 0;
};
std::vector<TExtensionShare> TopExtensions(const TTreemapTree &tree, std::int32_t root, std::size_t count);
