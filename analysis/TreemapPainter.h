// The treemap as a picture: cushion-shaded tiles coloured by extension, and
// the legend of the extensions with the most bytes. QtGui only, so the
// command without a display draws the same picture as the window.
#pragma once

#include "TreemapLayout.h"

#include <QImage>
#include <QRect>
#include <QRgb>

#include <stop_token>
#include <vector>

struct TTreemapPalette {
    std::vector<QRgb> ByExtension; // by extension number
    std::vector<TExtensionShare> Top;
    std::int64_t Total = 0; // bytes under the root
    QRgb Other = qRgb(150, 150, 150);
    QRgb Rest = qRgb(215, 205, 180); // a directory's own area
};

// The extensions with the most bytes under root get distinct colours, the
// rest one grey.
TTreemapPalette MakeTreemapPalette(const TTreemapTree &tree, std::int32_t root);

// Shades every leaf tile of layout into image at its top-left corner. False
// when stop was requested meanwhile.
bool PaintTreemap(const TTreemapTree &tree, const TTreemapLayout &layout, const TTreemapPalette &palette, QImage &image,
                  const std::stop_token &stop = {});

// The height of the legend strip under the tiles.
constexpr int kTreemapLegendHeight = 20;
// Swatches and "ext 12.3%" texts of palette.Top in strip; texts need a
// QGuiApplication (any platform, "offscreen" too) and are left out without one.
void PaintTreemapLegend(QImage &image, const QRect &strip, const TTreemapTree &tree, const TTreemapPalette &palette);

// Layout, tiles and legend of root at size; the legend takes the bottom
// strip. A null image when stop was requested.
QImage RenderTreemap(const TTreemapTree &tree, std::int32_t root, QSize size, TTreemapLayout &layout,
                     const std::stop_token &stop = {});
