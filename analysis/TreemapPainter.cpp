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

void PaintTreemapLegend(QImage &image, const QRect &strip, const TTreemapTree &tree, const TTreemapPalette &palette) {
    QPainter p(&image);
    p.fillRect(strip, QColor(240, 240, 240));
    const bool text = qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
    if (text) {
        QFont font = p.font();
        font.setPixelSize(11);
        p.setFont(font);
    }
    const int box = strip.height() - 8;
    int x = strip.left() + 4;
    auto entry = [&](QRgb colour, const QString &label) {
        p.fillRect(QRect(x, strip.top() + 4, box, box), QColor(colour));
        x += box + 4;
        if (!text) return;
        const int width = p.fontMetrics().horizontalAdvance(label);
        p.setPen(Qt::black);
        p.drawText(QRect(x, strip.top(), width + 1, strip.height()), Qt::AlignVCenter | Qt::AlignLeft, label);
        x += width + 12;
    };
    auto share = [&](std::int64_t bytes) {
        return palette.Total > 0 ? 100.0 * static_cast<double>(bytes) / static_cast<double>(palette.Total) : 0.0;
    };
    std::int64_t named = 0;
    for (const TExtensionShare &s : palette.Top) {
        if (x >= strip.right()) return;
        named += s.Bytes;
        entry(palette.ByExtension[s.Extension], QString(".%1 %2%")
                                                    .arg(QString::fromStdString(tree.Extensions[s.Extension]))
                                                    .arg(share(s.Bytes), 0, 'f', 1));
    }
    if (x < strip.right()) entry(palette.Other, QString("other %1%").arg(share(palette.Total - named), 0, 'f', 1));
}

QImage RenderTreemap(const TTreemapTree &tree, std::int32_t root, QSize size, TTreemapLayout &layout,
                     const std::stop_token &stop) {
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull()) return image;
    image.fill(QColor(240, 240, 240));
    const int tilesHeight = std::max(0, size.height() - kTreemapLegendHeight);
    if (!LayoutTreemap(tree, root, size.width(), tilesHeight, layout, stop)) return {};
    const TTreemapPalette palette = MakeTreemapPalette(tree, root);
    if (!PaintTreemap(tree, layout, palette, image, stop)) return {};
    PaintTreemapLegend(image, QRect(0, tilesHeight, size.width(), size.height() - tilesHeight), tree, palette);
    return image;
}
