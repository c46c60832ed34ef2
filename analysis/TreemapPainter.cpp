#include "TreemapPainter.h"

#include <QFont>
#include <QGuiApplication>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr QRgb kDistinct[] = {qRgb(31, 119, 180),  qRgb(255, 127, 14),  qRgb(44, 160, 44),   qRgb(214, 39, 40),
                              qRgb(148, 103, 189), qRgb(140, 86, 75),   qRgb(227, 119, 194), qRgb(188, 189, 34),
                              qRgb(23, 190, 207),  qRgb(174, 199, 232), qRgb(255, 187, 120), qRgb(152, 223, 138)};
constexpr std::size_t kDistinctCount = sizeof(kDistinct) / sizeof(kDistinct[0]);

// Light from the upper left, a little ambient so no side goes black.
constexpr float kAmbient = 0.15f, kSpot = 0.85f;
const float kLight[3] = {-0.09759f, -0.19518f, 0.97590f};

// Colour times the light on the cushion at the centre of pixel (x, y).
struct TShader {
    const TCushion &S;
    QRgb Colour;
    QRgb At(float cx, float ny) const {
        const float nx = -(2 * S.X2 * cx + S.X1);
        const float cosa = (nx * kLight[0] + ny * kLight[1] + kLight[2]) / std::sqrt(nx * nx + ny * ny + 1);
        const float i = kAmbient + kSpot * std::max(0.0f, cosa);
        auto c = [i](int v) { return std::min(255, static_cast<int>(static_cast<float>(v) * i + 0.5f)); };
        return qRgb(c(qRed(Colour)), c(qGreen(Colour)), c(qBlue(Colour)));
    }
};

// The pixels whose centres lie in [from, to).
int FirstPixel(float from) { return static_cast<int>(std::ceil(from - 0.5f)); }

QRgb TileColour(const TTreemapTree &tree, const TTreemapTile &tile, const TTreemapPalette &palette) {
    const TTreemapNode &n = tree.Nodes[static_cast<std::size_t>(tile.Node)];
    if (tile.Rest || n.Directory) return palette.Rest;
    if (palette.Growth) {
        const int growth = palette.Growth(n.Entry);
        return growth > 0 ? palette.Grew : growth < 0 ? palette.Shrank : palette.Other;
    }
    return n.Extension < palette.ByExtension.size() ? palette.ByExtension[n.Extension] : palette.Other;
}

} // namespace

TTreemapPalette MakeTreemapPalette(const TTreemapTree &tree, std::int32_t root) {
    TTreemapPalette p;
    p.Top = TopExtensions(tree, root, kDistinctCount);
    p.ByExtension.assign(tree.Extensions.size(), p.Other);
    for (std::size_t k = 0; k < p.Top.size(); ++k) p.ByExtension[p.Top[k].Extension] = kDistinct[k];
    if (root >= 0 && static_cast<std::size_t>(root) < tree.Nodes.size())
        p.Total = tree.Nodes[static_cast<std::size_t>(root)].Size;
    return p;
}

bool PaintTreemap(const TTreemapTree &tree, const TTreemapLayout &layout, const TTreemapPalette &palette, QImage &image,
                  const std::stop_token &stop) {
    const int w = std::min(image.width(), layout.Width), h = std::min(image.height(), layout.Height);
    for (std::int32_t t = 0; t < static_cast<std::int32_t>(layout.Tiles.size()); ++t) {
        if ((t & 0xFFF) == 0 && stop.stop_requested()) return false;
        if (!layout.Leaf(t)) continue;
        const TTreemapTile &tile = layout.Tiles[static_cast<std::size_t>(t)];
        const TShader shader{tile.Surface, TileColour(tree, tile, palette)};
        const int x0 = std::max(0, FirstPixel(tile.Rect.X0)), x1 = std::min(w, FirstPixel(tile.Rect.X1));
        const int y0 = std::max(0, FirstPixel(tile.Rect.Y0)), y1 = std::min(h, FirstPixel(tile.Rect.Y1));
        for (int y = y0; y < y1; ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            const float cy = static_cast<float>(y) + 0.5f;
            const float ny = -(2 * tile.Surface.Y2 * cy + tile.Surface.Y1);
            for (int x = x0; x < x1; ++x) line[x] = shader.At(static_cast<float>(x) + 0.5f, ny);
        }
    }
    return true;
}

std::vector<TTreemapLegendEntry> TreemapLegendEntries(const TTreemapTree &tree, const TTreemapPalette &palette,
                                                      const TNumberFormat &format) {
    auto share = [&](std::int64_t bytes) {
        std::string text;
        AppendShare(palette.Total > 0 ? Permille(bytes, palette.Total) : 0, format, text);
        return QString::fromStdString(text);
    };
    std::vector<TTreemapLegendEntry> entries;
    QString basis = QString::fromLatin1(SizeBasisName(tree.Basis));
    basis[0] = basis[0].toUpper();
    entries.push_back({false, 0, basis + ":", false});
    if (palette.Growth) {
        entries.push_back({true, palette.Grew, "grew", false});
        entries.push_back({true, palette.Shrank, "shrank", false});
        entries.push_back({true, palette.Other, "unchanged", true});
        return entries;
    }
    std::int64_t named = 0;
    for (const TExtensionShare &s : palette.Top) {
        named += s.Bytes;
        entries.push_back({true, palette.ByExtension[s.Extension],
                           "." + QString::fromStdString(tree.Extensions[s.Extension]) + " " + share(s.Bytes), false});
    }
    entries.push_back({true, palette.Other, "other " + share(palette.Total - named), true});
    return entries;
}

std::vector<std::size_t> FitTreemapLegend(const std::vector<TTreemapLegendEntry> &entries, int width,
                                          const std::function<int(const TTreemapLegendEntry &)> &widthOf) {
    std::vector<std::size_t> shown;
    int used = 0;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        shown.push_back(k);
        used += widthOf(entries[k]);
    }
    // The named extensions go from the smallest; then the size's name.
    auto dropLast = [&](bool swatch) {
        for (std::size_t i = shown.size(); i-- > 0;) {
            const TTreemapLegendEntry &e = entries[shown[i]];
            if (e.Other || e.Swatch != swatch) continue;
            used -= widthOf(e);
            shown.erase(shown.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
        return false;
    };
    while (used > width && dropLast(true)) {}
    while (used > width && dropLast(false)) {}
    return shown;
}

void PaintTreemapLegend(QImage &image, const QRect &strip, const TTreemapTree &tree, const TTreemapPalette &palette) {
    QPainter p(&image);
    p.fillRect(strip, QColor(240, 240, 240));
    const bool text = qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
    if (text) {
        QFont font = p.font();
        font.setPixelSize(11);
        // Glyph for glyph as written: no ligatures, hinted advances.
        font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::PreferNoShaping));
        font.setKerning(false);
        font.setHintingPreference(QFont::PreferFullHinting);
        p.setFont(font);
    }
    const int box = strip.height() - 8;
    std::vector<TTreemapLegendEntry> entries = TreemapLegendEntries(tree, palette);
    // Without fonts the swatches stand alone, side by side.
    if (!text) {
        entries.erase(entries.begin());
        for (TTreemapLegendEntry &e : entries) e.Text.clear();
    }
    auto widthOf = [&](const TTreemapLegendEntry &e) {
        const int swatch = e.Swatch ? box + 4 : 0;
        return e.Text.isEmpty() ? swatch : swatch + p.fontMetrics().horizontalAdvance(e.Text) + 12;
    };
    int x = strip.left() + 4;
    for (std::size_t k : FitTreemapLegend(entries, strip.width() - 4, widthOf)) {
        const TTreemapLegendEntry &e = entries[k];
        if (e.Swatch) {
            p.fillRect(QRect(x, strip.top() + 4, box, box), QColor(e.Colour));
            x += box + 4;
        }
        if (e.Text.isEmpty()) continue;
        const int width = p.fontMetrics().horizontalAdvance(e.Text);
        p.setPen(Qt::black);
        p.drawText(QRect(x, strip.top(), width + 1, strip.height()), Qt::AlignVCenter | Qt::AlignLeft, e.Text);
        x += width + 12;
    }
}

QImage RenderTreemap(const TTreemapTree &tree, std::int32_t root, QSize size, TTreemapLayout &layout,
                     const std::stop_token &stop, const TTileGrowth &growth, TTreemapPalette *paletteOut) {
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull()) return image;
    image.fill(QColor(240, 240, 240));
    const int tilesHeight = std::max(0, size.height() - kTreemapLegendHeight);
    if (!LayoutTreemap(tree, root, size.width(), tilesHeight, layout, stop)) return {};
    TTreemapPalette palette = MakeTreemapPalette(tree, root);
    palette.Growth = growth;
    if (!PaintTreemap(tree, layout, palette, image, stop)) return {};
    PaintTreemapLegend(image, QRect(0, tilesHeight, size.width(), size.height() - tilesHeight), tree, palette);
    if (paletteOut) *paletteOut = palette;
    return image;
}
