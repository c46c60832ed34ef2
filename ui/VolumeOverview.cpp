/*
 * Turns a volume's cluster counts into a bar of coloured parts with a legend below. Show works out
 * the parts and their sum and hides the strip when there is nothing to draw; painting and tooltips
 * then read those same fields. PartLeft gives a part's pixel edge to both paintEvent and PartAt,
 * so a tooltip names the part painted under the mouse.
 */
#include "VolumeOverview.h"

#include "analysis/Listing.h"

#include <QEvent>
#include <QHelpEvent>
#include <QMainWindow>
#include <QPainter>
#include <QToolBar>
#include <QToolTip>

#include <algorithm>

namespace {

constexpr int kBarHeight = 14;
constexpr int kLegendHeight = 16;

QString Q(const std::string &s) { return QString::fromStdString(s); }

} // namespace

TVolumeOverview::TVolumeOverview(QWidget *parent) : QWidget(parent) {
    setObjectName("VolumeOverview");
    setFixedHeight(kBarHeight + kLegendHeight + 4);
    setMinimumWidth(200);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMouseTracking(true);
}

TVolumeOverview *TVolumeOverview::AddTo(QMainWindow &window) {
    auto *strip = new QToolBar(&window);
    strip->setObjectName("VolumeOverviewBar");
    strip->setMovable(false);
    strip->setFloatable(false);
    // Disabled so that a toolbar menu cannot show or hide the strip against what Show decided.
    strip->toggleViewAction()->setEnabled(false);
    strip->setContextMenuPolicy(Qt::PreventContextMenu);
    auto *overview = new TVolumeOverview(strip);
    strip->addWidget(overview);
    window.addToolBar(Qt::TopToolBarArea, strip);
    // A cluster size of 0 counts as unknown, so the strip starts hidden.
    overview->Show({}, 0);
    return overview;
}

void TVolumeOverview::Show(const TClusterUse &use, std::int64_t clusterSize) {
    parts_.clear();
    total_ = 0;
    if (use.Known && clusterSize > 0) {
        // MappedInUse includes the system clusters; taking them out keeps them from being drawn
        // twice: 900 mapped with 100 of the system leaves 800 for files.
        const std::int64_t system = use.System, files = use.MappedInUse - use.System;
        parts_ = {{"Used by files", files * clusterSize, QColor(0x3B, 0x7D, 0xD8)},
                  {"System", system * clusterSize, QColor(0x8E, 0x5B, 0xB5)},
                  {"Unaccounted", use.Unaccounted() * clusterSize, QColor(0xD9, 0x53, 0x3B)},
                  {"Free", use.Free() * clusterSize, QColor(0xE4, 0xE4, 0xE4)}};
        // The full width stands for the sum of the parts, not for a volume size, so the parts fill
        // the bar.
        for (const TPart &p : parts_) total_ += p.Bytes;
    }
    // The strip goes with the bar: nothing to show, no room taken.
    if (parentWidget()) parentWidget()->setVisible(!parts_.empty());
    setVisible(!parts_.empty());
    update();
}

std::string TVolumeOverview::StatusNote(const TClusterUse &use, std::int64_t clusterSize) {
    if (!use.Known || clusterSize <= 0) return {};
    return "unaccounted " + SizeText(use.Unaccounted() * clusterSize, 'A');
}

int TVolumeOverview::PartLeft(std::size_t k) const {
    std::int64_t before = 0;
    for (std::size_t i = 0; i < k && i < parts_.size(); ++i) before += parts_[i].Bytes;
    // With parts of 50, 25, 0 and 25 bytes and a width of 200, the edges for k from 0 to 4 are 0,
    // 100, 150, 150 and 200. Without parts the answer is 0, which avoids dividing by zero.
    return total_ > 0 ? static_cast<int>(static_cast<double>(before) / static_cast<double>(total_) * width()) : 0;
}

// The intervals are half open: neighbours never both match, and a part of no width is never found.
int TVolumeOverview::PartAt(int x) const {
    for (std::size_t k = 0; k < parts_.size(); ++k)
        if (x >= PartLeft(k) && x < PartLeft(k + 1)) return static_cast<int>(k);
    return -1;
}

void TVolumeOverview::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    for (std::size_t k = 0; k < parts_.size(); ++k)
        painter.fillRect(QRect(PartLeft(k), 1, PartLeft(k + 1) - PartLeft(k), kBarHeight), parts_[k].Color);
    painter.setPen(palette().color(QPalette::Mid));
    // The outline reaches one pixel beyond the size given, hence the width and height less one.
    painter.drawRect(0, 1, width() - 1, kBarHeight - 1);
    // The legend under the bar: each part's swatch, caption and size.
    int x = 0;
    const QFontMetrics metrics(font());
    for (const TPart &p : parts_) {
        const QString text = Q(std::string(p.Caption) + " " + SizeText(p.Bytes, 'A'));
        painter.fillRect(QRect(x, kBarHeight + 6, 10, 10), p.Color);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(QRect(x + 14, kBarHeight + 3, metrics.horizontalAdvance(text) + 2, kLegendHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, text);
        x += 14 + metrics.horizontalAdvance(text) + 16;
    }
}

bool TVolumeOverview::event(QEvent *e) {
    if (e->type() != QEvent::ToolTip) return QWidget::event(e);
    auto *help = static_cast<QHelpEvent *>(e);
    const int k = help->pos().y() <= kBarHeight ? PartAt(help->pos().x()) : -1;
    if (k < 0) {
        QToolTip::hideText();
        // Ignored, the event goes on to the parent widget.
        e->ignore();
        return true;
    }
    const TPart &p = parts_[static_cast<std::size_t>(k)];
    QToolTip::showText(help->globalPos(), Q(std::string(p.Caption) + ": " + SizeText(p.Bytes, 'A')), this);
    return true;
}
