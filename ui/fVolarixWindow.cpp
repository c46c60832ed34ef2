// The main window's place on the screen and what it keeps between runs: its
// geometry, the grid's column widths and order, the unit, the View ticks,
// the treemap pane and its share of the height, and the file dialogs'
// folder. They live in the platform's settings place (on Linux a file under
// $XDG_CONFIG_HOME); a first run starts from the fixed defaults.
#include "fVolarix.h"

#include "TreemapView.h"

#include <QAction>
#include <QFileInfo>
#include <QHeaderView>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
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
    return false;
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

int TForm1::DefaultOuterWidth() const {
    int columns = 0;
    for (int c = 0; c < kGridColumnCount; ++c)
        if (!HiddenColumn(c)) columns += c == ColumnIndex(TColumn::Name) ? kNameWidth : TStringGrid::kDefaultColWidth;
    const int grid = columns + grd->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 2 * grd->frameWidth();
    return std::max(kMinOuterWidth, grid);
}

void TForm1::FitToScreen(bool centred) {
    const QSize border = frameGeometry().size() - size();
    // The outer width counts the frame, known only once the window is shown.
    if (centred) resize(DefaultOuterWidth() - border.width(), height());
    QScreen *s = screen();
    if (!s) return;
    const QRect area = s->availableGeometry();
    // A window manager frames the window only after it is shown: leave room
    // for a frame that is not known yet.
    const QSize room = border.expandedTo(kFrameAllowance);
    if (width() + room.width() > area.width() || height() + room.height() > area.height()) {
        // The screen wins over every width (a scaled display may have less
        // room): the window shrinks, and is maximised so that a window
        // manager fits its frame into the area too.
        resize(std::min(width(), area.width() - room.width()), std::min(height(), area.height() - room.height()));
        move(area.topLeft());
        setWindowState(windowState() | Qt::WindowMaximized);
        return;
    }
    QRect frame = frameGeometry();
    if (centred) frame.moveCenter(area.center());
    frame.moveRight(std::min(frame.right(), area.right()));
    frame.moveBottom(std::min(frame.bottom(), area.bottom()));
    frame.moveTopLeft(QPoint(std::max(frame.left(), area.left()), std::max(frame.top(), area.top())));
    move(frame.topLeft());
}

void TForm1::LoadSettings() {
    TStore s;
    geometryRestored_ = s.contains("window/geometry") && restoreGeometry(s.value("window/geometry").toByteArray());
    const QString unit = s.value("view/unit").toString();
    if (unit.size() == 1 && QString("BKMGA").contains(unit)) {
        SizeUnit = unit.front().toLatin1();
        for (QAction *a : {Bytes1, KBytes1, MBytes1, GBytes1, Auto1})
            if (a->objectName().front().toLatin1() == SizeUnit) a->setChecked(true);
    }
    for (QAction *a : {IncludePath1, ShowFiles1, ShowDirectories1})
        if (const QString key = "view/" + a->objectName(); s.contains(key)) a->setChecked(s.value(key).toBool());
    if (const QList<int> sizes = IntList(s.value("treemap/sizes")); sizes.size() == 2 && sizes[0] > 0 && sizes[1] > 0)
        treemapSizes_ = sizes;
    if (s.value("view/Treemap1").toBool()) {
        Treemap1->setChecked(true);
        Treemap1Click();
    }
    savedWidths_.assign(kGridColumnCount, -1);
    const QList<int> widths = IntList(s.value("grid/widths"));
    for (int c = 0; c < kGridColumnCount && c < widths.size(); ++c)
        if (!HiddenColumn(c) && widths[c] >= 0) savedWidths_[static_cast<std::size_t>(c)] = widths[c];
    const QList<int> order = IntList(s.value("grid/order"));
    // A whole order of every column, or none.
    std::vector<int> sorted(order.begin(), order.end());
    std::sort(sorted.begin(), sorted.end());
    savedOrder_.clear();
    if (static_cast<int>(sorted.size()) == kGridColumnCount &&
        std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end() && sorted.front() == 0)
        savedOrder_.assign(order.begin(), order.end());
    ApplySavedColumns();
}

void TForm1::ApplySavedColumns() {
    for (int c = 0; c < grd->ColCount() && c < static_cast<int>(savedWidths_.size()); ++c)
        if (const int w = savedWidths_[static_cast<std::size_t>(c)]; w >= 0 && !HiddenColumn(c))
            grd->SetColWidths(c, w);
    if (grd->ColCount() != kGridColumnCount || savedOrder_.empty()) return;
    QHeaderView *header = grd->horizontalHeader();
    for (int visual = 0; visual < kGridColumnCount; ++visual)
        header->moveSection(header->visualIndex(savedOrder_[static_cast<std::size_t>(visual)]), visual);
}

void TForm1::SaveSettings() {
    TStore s;
    s.setValue("window/geometry", saveGeometry());
    s.setValue("view/unit", QString(QChar(SizeUnit)));
    for (QAction *a : {IncludePath1, ShowFiles1, ShowDirectories1, Treemap1})
        s.setValue("view/" + a->objectName(), a->isChecked());
    if (auto *splitter = qobject_cast<QSplitter *>(Treemap->parentWidget()); splitter && Treemap->isVisible())
        treemapSizes_ = splitter->sizes();
    s.setValue("treemap/sizes", QVariantList{treemapSizes_[0], treemapSizes_[1]});
    // Columns the grid does not have yet keep what the last run kept.
    std::vector<int> widths = savedWidths_;
    widths.resize(kGridColumnCount, -1);
    for (int c = 0; c < grd->ColCount() && c < kGridColumnCount; ++c)
        if (!HiddenColumn(c)) widths[static_cast<std::size_t>(c)] = grd->ColWidths(c);
    s.setValue("grid/widths", Variants(widths));
    if (grd->ColCount() == kGridColumnCount) {
        std::vector<int> order;
        for (int visual = 0; visual < kGridColumnCount; ++visual)
            order.push_back(grd->horizontalHeader()->logicalIndex(visual));
        s.setValue("grid/order", Variants(order));
    }
}

QString TForm1::DialogFolder() const { return TStore().value("dialogs/folder").toString(); }

void TForm1::RememberDialogFolder(const QString &file) {
    TStore().setValue("dialogs/folder", QFileInfo(file).absolutePath());
}

void TForm1::ForgetSettings() {
    TStore s;
    s.clear();
    s.sync();
}
