#include "ListingCells.h"

#include "Artwork.h"
#include "VisibleText.h"
#include "fAbout.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace {

// The Share cell's bar, under its text: as long as the share is of the cell.
void DrawShareBar(QPainter &canvas, const QRect &cell, std::int64_t permille, const QColor &colour) {
    if (permille <= 0) return;
    QRect bar = cell.adjusted(1, 2, -1, -2);
    bar.setWidth(std::max<int>(1, static_cast<int>(bar.width() * std::min<std::int64_t>(permille, 1000) / 1000)));
    canvas.fillRect(bar, colour);
}

// Where a cell's text goes (r without the grid line): room for the icon before a name.
QRect CellTextRect(int col, const QRect &r) {
    return QRect(QPoint(r.left() + (col == ColumnIndex(TColumn::Name) ? 20 : 2), r.top() + 1),
                 QPoint(r.right() - 1, r.bottom()));
}

void DrawIcon(const TStringGrid &grid, QPainter &canvas, int row, const QRect &cell) {
    const TGridModel::TRowKind kind = grid.Model().Kind(row);
    if (kind == TGridModel::TRowKind::Folder) canvas.drawPixmap(cell.left() + 1, cell.top() + 1, FolderPixmap());
    else if (kind == TGridModel::TRowKind::File)
        canvas.drawPixmap(cell.left() + 1, cell.top() + 1, DocumentPixmap());
}

} // namespace

void DrawListingCell(const TStringGrid &grid, QPainter &canvas, int col, int row, const QRect &cell,
                     TGridDrawState state) {
    const bool fixed = row < 1;
    // A selected row is drawn whole in the selection's colours, over the attribute colours.
    const bool selected = state.Selected && !fixed;
    const QColor fill = fixed ? grid.palette().color(QPalette::Button) : selected ? grid.SelectedFill() : Qt::white;
    canvas.fillRect(cell, fill);
    if (!fixed) canvas.setPen(selected ? grid.SelectedText() : grid.palette().color(QPalette::WindowText));
    if (col == ColumnIndex(TColumn::Share) && !fixed)
        DrawShareBar(canvas, cell, grid.Model().Permille(row), selected ? fill.darker(130) : QColor(196, 216, 244));

    const bool right = row > 0 && !grid.Model().TextColumn(col);
    const int align = (right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop;
    // Qt draws "&" as it is: no doubling needed; control characters show as escapes.
    QString text = VisibleText(QString::fromStdString(grid.Cells(col, row)));
    QRect textRect = CellTextRect(col, cell);
    if (fixed && col == grid.SortColumn()) textRect.setRight(textRect.right() - TStringGrid::kSortMarkRoom);
    // A number or caption too wide for its column shows that it is cut; the tooltip has it whole.
    if ((right || fixed) && textRect.isValid() && canvas.fontMetrics().horizontalAdvance(text) > textRect.width())
        text = canvas.fontMetrics().elidedText(text, Qt::ElideRight, textRect.width());

    const std::uint32_t value = selected ? 0 : grid.Model().Attributes(row);
    for (const TAttributeColour &a : kAttributeColours)
        if (value & a.Bit) canvas.setPen(QColor(a.R, a.G, a.B));
    // Growth and shrink keep their colours over the attribute colours.
    if (const QColor colour = grid.Model().TextColour(col, row); colour.isValid() && !selected && !fixed)
        canvas.setPen(colour);

    if (textRect.isValid() && !text.isEmpty()) {
        canvas.save();
        canvas.setClipRect(textRect, Qt::IntersectClip);
        canvas.drawText(textRect, align, text);
        canvas.restore();
    }
    if (col == ColumnIndex(TColumn::Name) && row > 0) DrawIcon(grid, canvas, row, cell);
}

QString ListingCellHint(const TStringGrid &grid, int col, int row, const QRect &cell) {
    const QString text = VisibleText(QString::fromStdString(grid.Cells(col, row)));
    const QRect area = CellTextRect(col, cell.adjusted(0, 0, -1, 0));
    return QFontMetrics(grid.font()).horizontalAdvance(text) > area.width() ? text : QString();
}
