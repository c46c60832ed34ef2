// The treemap as a picture: cushion-shaded tiles coloured by extension, and
// the legend of the extensions with the most bytes. QtGui only, so the
// command without a display draws the same picture as the window.
#pragma once

#include "Listing.h"
#include "TreemapLayout.h"

#include <QImage>
#include <QRect>
#include <QRgb>
#include <QString>

#include <functional>
#include <stop_token>
#include <vector>

// Whether a file-table entry grew (> 0), shrank (< 0) or neither; called on
// the painting thread.
using TTileGrowth = std::function<int(std::int32_t entry)>;

struct TTreemapPalette {
    std::vector<QRgb> ByExtension; // by extension number
    std::vector<TExtensionShare> Top;
    std::int64_t Total = 0; // bytes under the root
    QRgb Other = qRgb(150, 150, 150);
    QRgb Rest = qRgb(215, 205, 180); // a directory's own area
    // When set, file tiles are coloured by it instead of by extension: > 0
    // the entry grew since an older scan (Grew), < 0 it shrank (Shrank),
    // 0 neither (Other).
    TTileGrowth Growth;
    QRgb Grew = qRgb(214, 39, 40), Shrank = qRgb(44, 160, 44);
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

// One entry of the legend: a swatch and its text, or a text alone.
struct TTreemapLegendEntry {
    bool Swatch = true;
    QRgb Colour = 0;
    QString Text;
    bool Other = false; // the grey of every extension not named
};
// The legend's entries in their order: the size the areas measure ("Used
// size:"), the extensions of palette.Top (".dll 27.1 %") and "other", the
// shares written as the Share column writes them (format's separator); by
// growth: "grew", "shrank" and "unchanged".
std::vector<TTreemapLegendEntry> TreemapLegendEntries(const TTreemapTree &tree, const TTreemapPalette &palette,
                                                      const TNumberFormat &format = TNumberFormat::System());
// The entries a strip width pixels wide shows, as indexes in order: whole
// entries only; the last extensions are left out first, then the size's
// name; "other" always stays. widthOf gives an entry's pixels with its gap.
std::vector<std::size_t> FitTreemapLegend(const std::vector<TTreemapLegendEntry> &entries, int width,
                                          const std::function<int(const TTreemapLegendEntry &)> &widthOf);
// The legend in strip; texts need a QGuiApplication (any platform,
// "offscreen" too) and are left out without one (swatches alone then).
void PaintTreemapLegend(QImage &image, const QRect &strip, const TTreemapTree &tree, const TTreemapPalette &palette);

// Layout, tiles and legend of root at size; the legend takes the bottom
// strip. With growth the files are coloured by it. A null image when stop
// was requested. The palette drawn with goes to *palette when given (making
// it walks the whole subtree).
QImage RenderTreemap(const TTreemapTree &tree, std::int32_t root, QSize size, TTreemapLayout &layout,
                     const std::stop_token &stop = {}, const TTileGrowth &growth = {},
                     TTreemapPalette *palette = nullptr);
