#include "WindowPlacement.h"

#include "Grid.h"

#include <QAction>
#include <QFileInfo>
#include <QHeaderView>
#include <QScreen>
#include <QSettings>
#include <QStyle>

#include <algorithm>

namespace {

class TStore final : public QSettings {
public:
    TStore() : QSettings(QSettings::NativeFormat, QSettings::UserScope, "Volarix", "Volarix") {}
};

// The columns a listing hides: their widths are the program's, not the user's.
bool HiddenColumn(int col) {
    for (TColumn c : {TColumn::ID, TColumn::BaseID, TColumn::ParentID, TColumn::Type, TColumn::Flags})
        if (col == ColumnIndex(c)) return true;
    // The change columns show only while a comparison is loaded.
    return IsChangeColumn(static_cast<TColumn>(col));
}

// Every column of a listing at its first width, with the grid's frame and
// vertical scroll bar, is narrower than this.
constexpr int kMinOuterWidth = 1150;
constexpr int kNameWidth = 256;
// A window manager's title bar and borders, at most.
constexpr QSize kFrameAllowance(16, 48);

QList<int> IntList(const QVariant &v) {
    QList<int> out;
    for (const QVariant &x : v.toList()) out.push_back(x.toInt());
    return out;
}

QVariantList Variants(const std::vector<int> &v) {
    QVariantList out;
    for (int x : v) out.push_back(x);
    return out;
}

} // namespace

TWindowPlacement::TWindowPlacement(QWidget *window, TStringGrid *grid, std::vector<QAction *> ticks)
    : window_(window), grid_(grid), ticks_(std::move(ticks)) {}

int TWindowPlacement::DefaultOuterWidth() const {
    int columns = 0;
    for (int c = 0; c < kGridColumnCount; ++c)
        if (!HiddenColumn(c)) columns += c == ColumnIndex(TColumn::Name) ? kNameWidth : TStringGrid::kDefaultColWidth;
    const int grid = columns + grid_->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 2 * grid_->frameWidth();
    return std::max(kMinOuterWidth, grid);
}

void TWindowPlacement::Shown() {
    if (placed_) return;
    placed_ = true;
    FitToScreen(!geometryRestored_);
}

void TWindowPlacement::FitToScreen(bool centred) {
    QWidget &w = *window_;
    const QSize border = w.frameGeometry().size() - w.size();
    // The outer width counts the frame, known only once the window is shown.
    if (centred) w.resize(DefaultOuterWidth() - border.width(), w.height());
    QScreen *s = w.screen();
    if (!s) return;
    const QRect area = s->availableGeometry();
    // A window manager frames the window only after it is shown: leave room
    // for a frame that is not known yet.
    const QSize room = border.expandedTo(kFrameAllowance);
    if (w.width() + room.width() > area.width() || w.height() + room.height() > area.height()) {
        // The screen wins over every width (a scaled display may have less
        // room): the window shrinks, and is maximised so that a window
        // manager fits its frame into the area too.
        w.resize(std::min(w.width(), area.width() - room.width()), std::min(w.height(), area.height() - room.height()));
        w.move(area.topLeft());
        w.setWindowState(w.windowState() | Qt::WindowMaximized);
        return;
    }
    QRect frame = w.frameGeometry();
    if (centred) frame.moveCenter(area.center());
    frame.moveRight(std::min(frame.right(), area.right()));
    frame.moveBottom(std::min(frame.bottom(), area.bottom()));
    frame.moveTopLeft(QPoint(std::max(frame.left(), area.left()), std::max(frame.top(), area.top())));
    w.move(frame.topLeft());
}

TKeptView TWindowPlacement::Load() {
    TStore s;
    geometryRestored_ =
        s.contains("window/geometry") && window_->restoreGeometry(s.value("window/geometry").toByteArray());
    TKeptView view;
    const QString unit = s.value("view/unit").toString();
    if (unit.size() == 1 && QString("BKMGA").contains(unit)) view.Unit = unit.front().toLatin1();
    for (QAction *a : ticks_)
        if (const QString key = "view/" + a->objectName(); s.contains(key)) a->setChecked(s.value(key).toBool());
    if (const QList<int> sizes = IntList(s.value("treemap/sizes")); sizes.size() == 2 && sizes[0] > 0 && sizes[1] > 0)
        view.TreemapSizes = sizes;
    LoadColumns(IntList(s.value("grid/widths")), IntList(s.value("grid/order")));
    return view;
}

void TWindowPlacement::LoadColumns(const QList<int> &widths, const QList<int> &order) {
    savedWidths_.assign(kGridColumnCount, -1);
    for (int c = 0; c < kGridColumnCount && c < widths.size(); ++c)
        if (!HiddenColumn(c) && widths[c] >= 0) savedWidths_[static_cast<std::size_t>(c)] = widths[c];
    // A whole order of every column, or none.
    std::vector<int> sorted(order.begin(), order.end());
    std::sort(sorted.begin(), sorted.end());
    savedOrder_.clear();
    if (static_cast<int>(sorted.size()) == kGridColumnCount &&
        std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end() && sorted.front() == 0)
        savedOrder_.assign(order.begin(), order.end());
    ApplySavedColumns();
}

void TWindowPlacement::ApplySavedColumns() {
    for (int c = 0; c < grid_->ColCount() && c < static_cast<int>(savedWidths_.size()); ++c)
        if (const int w = savedWidths_[static_cast<std::size_t>(c)]; w >= 0 && !HiddenColumn(c))
            grid_->SetColWidths(c, w);
    if (grid_->ColCount() != kGridColumnCount || savedOrder_.empty()) return;
    QHeaderView *header = grid_->horizontalHeader();
    for (int visual = 0; visual < kGridColumnCount; ++visual)
        header->moveSection(header->visualIndex(savedOrder_[static_cast<std::size_t>(visual)]), visual);
}

void TWindowPlacement::Save(const TKeptView &view) {
    TStore s;
    s.setValue("window/geometry", window_->saveGeometry());
    s.setValue("view/unit", QString(QChar(view.Unit)));
    for (QAction *a : ticks_) s.setValue("view/" + a->objectName(), a->isChecked());
    s.setValue("treemap/sizes", QVariantList{view.TreemapSizes.value(0), view.TreemapSizes.value(1)});
    // Columns the grid does not have yet keep what the last run kept.
    std::vector<int> widths = savedWidths_;
    widths.resize(kGridColumnCount, -1);
    for (int c = 0; c < grid_->ColCount() && c < kGridColumnCount; ++c)
        if (!HiddenColumn(c)) widths[static_cast<std::size_t>(c)] = grid_->ColWidths(c);
    s.setValue("grid/widths", Variants(widths));
    if (grid_->ColCount() == kGridColumnCount) {
        std::vector<int> order;
        for (int visual = 0; visual < kGridColumnCount; ++visual)
            order.push_back(grid_->horizontalHeader()->logicalIndex(visual));
        s.setValue("grid/order", Variants(order));
    }
}

QString TWindowPlacement::DialogFolder() { return TStore().value("dialogs/folder").toString(); }

void TWindowPlacement::RememberDialogFolder(const QString &file) {
    TStore().setValue("dialogs/folder", QFileInfo(file).absolutePath());
}

void TWindowPlacement::Forget() {
    TStore s;
    s.clear();
    s.sync();
}
