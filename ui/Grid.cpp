/*
 * Builds a spreadsheet-like table from an edit overlay, a caption row and one of three row
 * sources: plain, a listing or a TGridRows object. The model answers text, colour and export
 * queries; header and delegate send their painting to TStringGrid::PaintCell, which hands the
 * contents to OnDrawCell. The view turns Qt's selection and mouse events into one set of signals
 * in grid coordinates. Three pieces of shared state steer those signals: silent_ mutes moves
 * during program changes, input_ and pending_ hold a user's move back until the event is handled,
 * and headerCurrent_ stands in for a current cell in row 0.
 */
#include "Grid.h"

#include "VisibleText.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <cstdint>

// ---------------------------------------------------------------- model

std::string TGridModel::Cells(int col, int row) const {
    // Row 0 is the caption row, so the last valid row is dataRows_ itself: with 10 data rows, rows
    // 0 to 10 are read and 11 gives an empty text.
    if (col < 0 || col >= cols_ || row < 0 || row > dataRows_) return {};
    // Edits come before any row source, so an edited cell reads back as typed, even when the edit
    // is empty. Captions are not kept here: SetCells sends row 0 to SetHeader.
    if (!edits_.empty()) {
        auto it = edits_.find(Key(col, row));
        if (it != edits_.end()) return it->second;
    }
    if (row == 0) return header_[static_cast<std::size_t>(col)];
    if (rows_) {
        std::string text;
        // Row sources count from 0, the grid's data from 1, hence row - 1.
        if (row <= rows_->Count()) rows_->AppendCell(col, row - 1, text);
        return text;
    }
    // A plain grid has neither rows_ nor listing_ and ends here with an empty text unless the cell
    // was edited.
    if (!listing_ || col >= kGridColumnCount) return {};
    return CellText(*analysis_, *listing_, static_cast<std::size_t>(row - 1), col);
}

bool TGridModel::RowHoldsData(int row) const {
    if (row < 1 || row > dataRows_) return false;
    if (listing_ && static_cast<std::size_t>(row) <= listing_->Rows.size()) return true;
    if (rows_ && row <= rows_->Count()) return true;
    // Plain rows are blank until somebody types into them; one non-empty edit makes the row count
    // as data. An edit that only empties a cell does not.
    for (int col = 0; col < cols_ && !edits_.empty(); ++col) {
        auto it = edits_.find(Key(col, row));
        if (it != edits_.end() && !it->second.empty()) return true;
    }
    return false;
}

// Looks the cell up in the same order as Cells: edit, caption, row source, listing. The two must
// stay in step, or exports would differ from what the grid shows. Where there is no text, out is
// left as it was.
void TGridModel::AppendCell(int col, int row, std::string &out) const {
    if (col < 0 || col >= cols_ || row < 0 || row > dataRows_) return;
    if (!edits_.empty()) {
        auto it = edits_.find(Key(col, row));
        if (it != edits_.end()) {
            out.append(it->second);
            return;
        }
    }
    if (row == 0) out.append(header_[static_cast<std::size_t>(col)]);
    else if (rows_ && row <= rows_->Count())
        rows_->AppendCell(col, row - 1, out);
    else if (listing_ && col < kGridColumnCount)
        AppendCellText(*analysis_, *listing_, static_cast<std::size_t>(row - 1), col, out);
}

void TGridModel::AppendExportLines(int from, int to, std::string &out) const {
    if (rows_) {
        // The column list is fetched once for the whole range, not per row. Going through
        // AppendCell below keeps edits in the export.
        const std::vector<int> cols = rows_->ExportColumns();
        for (int row = from; row < to; ++row) {
            for (std::size_t k = 0; k < cols.size(); ++k) {
                // The listing's layout: fields separated by ';', the name quoted.
                const bool quoted = cols[k] == ColumnIndex(TColumn::Name);
                if (k > 0) out.push_back(';');
                if (quoted) out.push_back('"');
                AppendCell(cols[k], row, out);
                if (quoted) out.push_back('"');
            }
            out.append("\r\n");
        }
        return;
    }
    // Here AppendExportLine lays out the line and asks back for each field's text; the callback
    // answers through AppendCell, so edited cells are exported as edited.
    for (int row = from; row < to; ++row) {
        AppendExportLine([this, row](TColumn c, std::string &text) { AppendCell(ColumnIndex(c), row, text); }, out);
        out.append("\r\n");
    }
}

void TGridModel::SetCells(int col, int row, std::string text) {
    if (col < 0 || col >= cols_ || row < 0 || row > dataRows_) return;
    // Captions live in header_ and survive a change of rows, while edits_ is emptied with each new
    // row source.
    if (row == 0) {
        SetHeader(col, std::move(text));
        return;
    }
    // The key packs row and column into one number: column 3 of row 5 becomes 5 * 256 + 3 = 1283.
    // Only the low 8 bits of the column fit, so columns must stay below 256 for keys to remain
    // distinct.
    edits_[Key(col, row)] = std::move(text);
    emit dataChanged(index(row - 1, col), index(row - 1, col));
}

void TGridModel::SetHeader(int col, std::string caption) {
    if (col < 0 || col >= cols_) return;
    header_[static_cast<std::size_t>(col)] = std::move(caption);
    emit headerDataChanged(Qt::Horizontal, col, col);
}

// Like SetRows and SetListing, swaps the whole row source between beginResetModel and
// endResetModel, so views drop their indexes before the counts change. All three leave at most one
// of listing_ and rows_ set, which the readers rely on when they test one and then the other. cols
// must not be negative.
void TGridModel::SetPlain(int cols, int dataRows) {
    beginResetModel();
    cols_ = cols;
    dataRows_ = dataRows;
    // Resizing keeps the captions of columns that remain; added columns start with an empty one.
    header_.resize(static_cast<std::size_t>(cols));
    analysis_ = nullptr;
    listing_.reset();
    rows_.reset();
    edits_.clear();
    endResetModel();
}

void TGridModel::SetRows(std::shared_ptr<const TGridRows> rows) {
    beginResetModel();
    cols_ = kGridColumnCount;
    header_.resize(kGridColumnCount);
    analysis_ = nullptr;
    listing_.reset();
    // rows must not be null, since Count() is called right away. The count is taken once here;
    // readers compare with Count() again, so a source that later shrinks is not read past its end.
    rows_ = std::move(rows);
    dataRows_ = rows_->Count();
    edits_.clear();
    endResetModel();
}

QColor TGridModel::TextColour(int col, int row) const {
    if (row < 1 || row > dataRows_) return {};
    if (rows_) return row <= rows_->Count() ? rows_->TextColour(col, row - 1) : QColor();
    // Colours apply only to change columns of a listing made against a baseline. An invalid colour
    // means the grid's own.
    if (!listing_ || !listing_->Options.Baseline || !IsChangeColumn(static_cast<TColumn>(col))) return {};
    const std::int64_t change = CellValue(*analysis_, *listing_, static_cast<std::size_t>(row - 1), static_cast<TColumn>(col));
    // The sign decides: +4096 is red, -4096 dark green, and 0 keeps the normal colour.
    return change > 0 ? QColor(Qt::red) : change < 0 ? QColor(Qt::darkGreen) : QColor();
}

// Without a TGridRows source, the columns before RealSizeFiles are the text columns; this depends
// on the order of TColumn.
bool TGridModel::TextColumn(int col) const {
    return rows_ ? rows_->TextColumn(col) : col < ColumnIndex(TColumn::RealSizeFiles);
}

// Neither pointer may be null: the row count is read from the listing here, and later cell reads
// dereference the analysis.
void TGridModel::SetListing(const TVolumeAnalysis *analysis, std::shared_ptr<const TListing> listing) {
    beginResetModel();
    cols_ = kGridColumnCount;
    header_.resize(kGridColumnCount);
    analysis_ = analysis;
    listing_ = std::move(listing);
    rows_.reset();
    dataRows_ = static_cast<int>(listing_->Rows.size());
    edits_.clear();
    endResetModel();
}

std::int64_t TGridModel::Permille(int row) const {
    if (!listing_ || row < 1 || row > dataRows_) return -1;
    return SharePermille(*analysis_, *listing_, static_cast<std::size_t>(row - 1));
}

bool TGridModel::IdOf(TColumn col, int row, std::int32_t &id) const {
    if (!listing_ || row < 1 || row > dataRows_) return false;
    const std::int64_t value = CellValue(*analysis_, *listing_, static_cast<std::size_t>(row - 1), col);
    // Values outside 0 to INT32_MAX are no ID: -1 or 2147483648 gives false and leaves id
    // untouched, so callers must test the result before using it.
    if (value < 0 || value > INT32_MAX) return false;
    id = static_cast<std::int32_t>(value);
    return true;
}

TGridModel::TRowKind TGridModel::Kind(int row) const {
    // TGridRows tells folders from files itself. A row past its end falls through to the next test
    // and gives None, as listing_ is null while rows_ is set.
    if (rows_ && row >= 1 && row <= std::min(dataRows_, rows_->Count()))
        return rows_->Folder(row - 1) ? TRowKind::Folder : TRowKind::File;
    if (!listing_ || row < 1 || row > dataRows_) return TRowKind::None;
    const TListingRow r = listing_->Rows[static_cast<std::size_t>(row - 1)];
    // The empty marker is tested before the folder flag, so a placeholder entry is never taken for
    // a folder or a file.
    if (r == kEmptyRow) return TRowKind::None;
    return (r & kDirRowFlag) ? TRowKind::Folder : TRowKind::File;
}

std::uint32_t TGridModel::Attributes(int row) const {
    if (!listing_ || row < 1 || row > dataRows_) return 0;
    const std::int64_t bits = CellValue(*analysis_, *listing_, static_cast<std::size_t>(row - 1), TColumn::Flags);
    // A negative value stands for no attributes; cast directly, -1 would come out with all 32 bits
    // set.
    return bits < 0 ? 0 : static_cast<std::uint32_t>(bits);
}

// A table's cells have no children, so a valid parent has no rows. The caption row is not counted
// here, unlike in RowCount().
int TGridModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : dataRows_; }
int TGridModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : cols_; }

QVariant TGridModel::data(const QModelIndex &index, int role) const {
    // Display and edit roles give the same text, so an editor opens with what the cell shows.
    // Other roles stay empty because colours and alignment are not taken from the model's roles
    // but settled during PaintCell.
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
    return QString::fromStdString(Cells(index.column(), index.row() + 1));
}

QVariant TGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::DisplayRole) return QString::fromStdString(Cells(section, 0));
    // The whole caption, also where the header cuts it.
    if (role == Qt::ToolTipRole) return HeaderHint(section);
    return {};
}

QString TGridModel::HeaderHint(int col) const {
    const QString caption = VisibleText(QString::fromStdString(Cells(col, 0)));
    if (caption.isEmpty()) return {};
    // Under a filter the sums and counts are of what passes.
    const bool summed = col >= ColumnIndex(TColumn::RealSizeFiles) && col <= ColumnIndex(TColumn::UsedSizeSubdirs) &&
                        col != ColumnIndex(TColumn::UsedSizeDirs);
    // File and folder counts change with a filter just as the sums do, so they get the same note.
    const bool counted = col == ColumnIndex(TColumn::Files) || col == ColumnIndex(TColumn::Folders);
    if ((summed || counted) && analysis_ && analysis_->Filtered() && cols_ == kGridColumnCount)
        return caption + QString(": the sums of what the filter lets pass");
    // The column meanings hold only in the full grid layout; a plain grid with another column
    // count gets the bare caption.
    if (col != ColumnIndex(TColumn::Share) || cols_ != kGridColumnCount) return caption;
    // Share says which size it measures.
    const TSizeBasis basis = listing_ ? listing_->Options.ShareBasis : TListingOptions().ShareBasis;
    return caption + QString(": the %1 of each row (with subdirectories for a folder) as a share of the listed "
                             "folder's")
                         .arg(QString::fromLatin1(SizeBasisName(basis)));
}

Qt::ItemFlags TGridModel::flags(const QModelIndex &index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

bool TGridModel::setData(const QModelIndex &index, const QVariant &value, int role) {
    if (!index.isValid() || role != Qt::EditRole) return false;
    // Model row 0 is grid row 1. SetCells stores the text and raises dataChanged, so nothing more
    // is needed here.
    SetCells(index.column(), index.row() + 1, value.toString().toStdString());
    return true;
}

// ---------------------------------------------------------------- header and cells

TGridHeader::TGridHeader(TStringGrid *grid) : QHeaderView(Qt::Horizontal, grid), grid_(grid) {}

void TGridHeader::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const {
    // The base class is not called: captions go through the same PaintCell as data, with Fixed set
    // to get the raised frame and the sort mark.
    grid_->PaintCell(*painter, logicalIndex, 0, rect, TGridDrawState{false, false, true});
}

void TGridHeader::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::RightButton) {
        // The position is converted to the grid's client pixels, so handlers get one coordinate
        // system whether the press was on the header or on a cell.
        emit grid_->MouseDown(event->button(), grid_->ClientPos(viewport(), event->position().toPoint()));
        event->accept();
        return;
    }
    QHeaderView::mousePressEvent(event);
}

void TGridHeader::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::RightButton) {
        emit grid_->MouseUp(event->button(), grid_->ClientPos(viewport(), event->position().toPoint()));
        event->accept();
        return;
    }
    QHeaderView::mouseReleaseEvent(event);
}

TGridDelegate::TGridDelegate(TStringGrid *grid) : QStyledItemDelegate(grid), grid_(grid) {}

void TGridDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    TGridDrawState state;
    // Selected comes from RowSelected and not from option.state, because Qt marks single cells
    // while the grid lights whole rows.
    state.Selected = grid_->RowSelected(index.row() + 1);
    state.Focused = index == grid_->currentIndex();
    grid_->PaintCell(*painter, index.column(), index.row() + 1, option.rect, state);
}

QWidget *TGridDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                     const QModelIndex &index) const {
    QWidget *editor = QStyledItemDelegate::createEditor(parent, option, index);
    // createEditor is const but installEventFilter needs a non-const object, hence the cast. The
    // filter lets eventFilter see double clicks that land in the editor and not in the grid.
    if (editor) editor->installEventFilter(const_cast<TGridDelegate *>(this));
    return editor;
}

bool TGridDelegate::eventFilter(QObject *watched, QEvent *event) {
    // A double click in the open editor reaches the grid's handler as well.
    if (event->type() == QEvent::MouseButtonDblClick && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
        emit grid_->DblClick();
    // The event still goes to the base class, which commits or closes the editor on keys such as
    // Enter and Escape and on loss of focus.
    return QStyledItemDelegate::eventFilter(watched, event);
}

namespace {
const QColor kGridLine(208, 208, 208);
}

// Fills the cell, lets OnDrawCell paint the contents, then draws the lines around them. For an 80
// by 16 cell the handler gets 79 by 16 in a data row and 79 by 15 in the header; the rest belongs
// to the lines.
void TStringGrid::PaintCell(QPainter &p, int col, int row, const QRect &cell, TGridDrawState state) const {
    // Columns can be narrowed to nothing, and one pixel would leave no room beside the line.
    if (cell.width() <= 1 || cell.height() <= 1) return;
    // Fixed cells have lines on both sides; data cells only between columns.
    const QRect r = state.Fixed ? cell.adjusted(0, 0, -1, -1) : cell.adjusted(0, 0, -1, 0);
    // The first save and restore pair confines the clip and whatever the handler changes on the
    // painter. The lines drawn afterwards lie outside r and would be clipped away without the
    // restore.
    p.save();
    p.setClipRect(r);
    p.setFont(font());
    QColor text = palette().color(QPalette::WindowText);
    QColor fill = state.Fixed ? palette().color(QPalette::Button) : palette().color(QPalette::Base);
    if (state.Selected && !state.Fixed) {
        text = SelectedText();
        fill = SelectedFill();
    }
    p.fillRect(r, fill);
    p.setPen(text);
    if (OnDrawCell) OnDrawCell(p, col, row, r, state);
    // Drawn after the handler, so the mark lies over a long caption.
    if (state.Fixed && row == 0 && col == sortCol_) PaintSortMark(p, r);
    p.restore();

    p.save();
    p.setPen(kGridLine);
    p.drawLine(cell.topRight(), cell.bottomRight());
    if (state.Fixed) {
        p.drawLine(cell.bottomLeft(), cell.bottomRight());
        // Light on the top and left, dark on the bottom and right makes the header cell look
        // raised.
        p.setPen(palette().color(QPalette::Light));
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(palette().color(QPalette::Dark));
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomRight());
    } else if (state.Focused && hasFocus()) {
        QPen dots(state.Selected ? SelectedText() : palette().color(QPalette::WindowText));
        dots.setStyle(Qt::DotLine);
        p.setPen(dots);
        // drawRect covers one pixel more than the rectangle's width and height, so it is shrunk by
        // one to keep the dots inside the cell.
        p.drawRect(r.adjusted(0, 0, -1, -1));
    }
    p.restore();
}

bool TStringGrid::RowSelected(int row) const {
    // The blank row of an empty grid is no selection to show.
    if (row < 1 || headerCurrent_ || !model_.RowHoldsData(row)) return false;
    const QModelIndex current = currentIndex();
    if (current.isValid() && current.row() + 1 == row) return true;
    // A range selection lights its rows whole.
    for (const QItemSelectionRange &range : selectionModel()->selection())
        if (range.top() + 1 <= row && row <= range.bottom() + 1) return true;
    return false;
}

// The active group's colours: the selection stays as visible while another
// window (the Find dialog) has the focus.
QColor TStringGrid::SelectedFill() const { return palette().color(QPalette::Active, QPalette::Highlight); }
QColor TStringGrid::SelectedText() const { return palette().color(QPalette::Active, QPalette::HighlightedText); }

void TStringGrid::PaintSortMark(QPainter &p, const QRect &cell) const {
    // A small triangle at the right end: pointing down for largest first.
    const int w = 7, h = 4;
    // The mark is 7 wide with 3 pixels free at its right: with right() at 78 it starts at 68 and
    // takes 11 pixels up to the edge, which is kSortMarkRoom. Change these numbers together.
    const int x = cell.right() - w - 3, y = cell.center().y() - h / 2;
    QPolygon mark;
    if (sortLargestFirst_) mark << QPoint(x, y) << QPoint(x + w - 1, y) << QPoint(x + w / 2, y + h - 1);
    else
        mark << QPoint(x + w / 2, y) << QPoint(x, y + h - 1) << QPoint(x + w - 1, y + h - 1);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(palette().color(QPalette::Dark));
    p.setBrush(palette().color(QPalette::Dark));
    p.drawPolygon(mark);
}

void TStringGrid::SetSortMark(int col, bool largestFirst) {
    if (col == sortCol_ && largestFirst == sortLargestFirst_) return;
    sortCol_ = col;
    sortLargestFirst_ = largestFirst;
    // Only the header shows the mark, so only it is repainted; sorting the rows is left to the
    // caller.
    header_->viewport()->update();
}

// ---------------------------------------------------------------- view

TStringGrid::TStringGrid(QWidget *parent) : QTableView(parent), header_(new TGridHeader(this)) {
    setModel(&model_);
    // Must come before the disconnects below: setHorizontalHeader is where the view connects
    // header presses to column selection.
    setHorizontalHeader(header_);
    setItemDelegate(new TGridDelegate(this));
    header_->setMinimumSectionSize(0);
    header_->setDefaultSectionSize(kDefaultColWidth);
    header_->setSectionResizeMode(QHeaderView::Interactive);
    header_->setSectionsClickable(true);
    // Columns can be dragged into another order.
    header_->setSectionsMovable(true);
    // A header click sorts; it never selects the column.
    disconnect(header_, &QHeaderView::sectionPressed, this, nullptr);
    disconnect(header_, &QHeaderView::sectionEntered, this, nullptr);
    connect(header_, &QHeaderView::sectionClicked, this, &TStringGrid::HeaderClicked);
    header_->setHighlightSections(false);
    header_->setStretchLastSection(false);
    header_->setFixedHeight(kRowPitch);
    // Uniform rows: the view never asks a row for its size.
    verticalHeader()->setMinimumSectionSize(0);
    verticalHeader()->setDefaultSectionSize(kRowPitch);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->hide();
    // PaintCell draws the lines itself; the view's own grid would double them.
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    // One contiguous block at a time is what lets Selection() describe the selection by its first
    // range.
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    // Double click is left out of the triggers because it raises DblClick for the window.
    setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed);
    // The columns after the listing's 13 lie beyond the window's width.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    // The right button belongs to the grid's own handlers.
    for (QWidget *w : {static_cast<QWidget *>(this), viewport(), static_cast<QWidget *>(header_)})
        w->setContextMenuPolicy(Qt::PreventContextMenu);
}

// Widths go by logical column, so a column dragged elsewhere keeps its number and width.
int TStringGrid::ColWidths(int col) const { return header_->sectionSize(col); }
void TStringGrid::SetColWidths(int col, int width) { header_->resizeSection(col, width); }

int TStringGrid::Row() const {
    if (headerCurrent_) return 0;
    QModelIndex i = currentIndex();
    // 0 also means that the view has no current cell, so it does not by itself prove that the
    // header is current.
    return i.isValid() ? i.row() + 1 : 0;
}
int TStringGrid::Col() const {
    if (headerCurrent_) return headerCol_;
    QModelIndex i = currentIndex();
    return i.isValid() ? i.column() : 0;
}

void TStringGrid::SetCurrent(int col, int row) {
    ++silent_;
    headerCurrent_ = false;
    // Row 0 or a cell outside the grid gives an invalid index; the view's current cell then stays,
    // though the header stops being current.
    QModelIndex i = model_.index(row - 1, col);
    if (i.isValid()) setCurrentIndex(i);
    --silent_;
}

bool TStringGrid::SetRow(int row) {
    if (row < 0 || row >= RowCount()) return false;
    const int oldCol = Col(), oldRow = Row();
    // Already there: no signal, and no scrolling either.
    if (row == oldRow) return true;
    ++silent_;
    if (row == 0) {
        // The header has no cell of the view's own: the view keeps none.
        headerCol_ = oldCol;
        headerCurrent_ = true;
        // clear() drops the current index as well as the selection. The header fields are set
        // first, so Row() and Col() already answer for the header while the selection signals run.
        selectionModel()->clear();
    } else {
        headerCurrent_ = false;
        setCurrentIndex(model_.index(row - 1, oldCol));
        // A row the program moves to (a find, a treemap click) comes into view.
        scrollTo(currentIndex());
    }
    --silent_;
    // silent_ muted the view's own report, so the move is told here, once, after the state is
    // complete.
    Changed(oldCol, oldRow);
    return true;
}

void TStringGrid::SetCol(int col) {
    if (col < 0 || col >= ColCount()) return;
    const int oldCol = Col(), oldRow = Row();
    if (col == oldCol) return;
    ++silent_;
    // On the header only the remembered column changes, as the view has no cell there to move.
    if (headerCurrent_) headerCol_ = col;
    else
        setCurrentIndex(model_.index(oldRow - 1, col));
    --silent_;
    Changed(oldCol, oldRow);
}

void TStringGrid::Changed(int oldCol, int oldRow) {
    // Compares the real position with the old one, so a move the view did not carry out raises
    // nothing.
    if (Col() != oldCol || Row() != oldRow) emit CurrentCellChanged();
}

void TStringGrid::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) {
    QTableView::selectionChanged(selected, deselected);
    // Whole rows change colour, not only the cells named.
    viewport()->update();
}

void TStringGrid::currentChanged(const QModelIndex &current, const QModelIndex &previous) {
    QTableView::currentChanged(current, previous);
    viewport()->update();
    // Program moves are muted by silent_ and reported, if at all, by Changed. An invalid current
    // cell comes from clearing or resetting, not from a move to a cell.
    if (silent_ || !current.isValid()) return;
    // A move by the user (keyboard or click).
    headerCurrent_ = false;
    // Tells mouseReleaseEvent that this press moved the cell, so that CellClicked is not raised as
    // well.
    movedSincePress_ = true;
    if (input_) pending_ = true;
    else
        emit CurrentCellChanged();
}

void TStringGrid::focusInEvent(QFocusEvent *event) {
    // The view makes a cell current when it gets the focus without one (the
    // window active again after a scan was cancelled): no move of the user's.
    ++silent_;
    QTableView::focusInEvent(event);
    --silent_;
}

template <class F> void TStringGrid::Input(F &&handle) {
    ++input_;
    handle();
    // Clicking from row 3 to row 5 raises input_ to 1, currentChanged sets pending_, and the
    // signal goes out when input_ is back at 0. Several moves within one event give one signal.
    // pending_ is cleared before emitting, so input handled inside a slot does not repeat it.
    if (--input_ == 0 && pending_) {
        pending_ = false;
        emit CurrentCellChanged();
    }
}

void TStringGrid::keyPressEvent(QKeyEvent *event) {
    // A key the handler takes never reaches the view, so it neither moves the current cell nor
    // opens an editor.
    if (OnKeyDown && OnKeyDown(event)) {
        event->accept();
        return;
    }
    Input([&] { QTableView::keyPressEvent(event); });
}

bool TStringGrid::viewportEvent(QEvent *event) {
    if (event->type() != QEvent::ToolTip || !OnHint) return QTableView::viewportEvent(event);
    auto *help = static_cast<QHelpEvent *>(event);
    const QModelIndex i = indexAt(help->pos());
    const QString tip = i.isValid() ? OnHint(i.column(), i.row() + 1, visualRect(i)) : QString();
    // An empty hint also hides a tip still showing from the cell before. With a hint, passing the
    // cell's rectangle makes Qt hide the tip once the mouse leaves it.
    if (tip.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
    } else {
        QToolTip::showText(help->globalPos(), tip, viewport(), visualRect(i));
    }
    return true;
}

void TStringGrid::mouseMoveEvent(QMouseEvent *event) {
    Input([&] { QTableView::mouseMoveEvent(event); });
}

int TStringGrid::TopRow() const {
    // rowAt gives -1 when no row lies at the top, as in a grid without data; the answer is then 1.
    int r = rowAt(0);
    return r < 0 ? 1 : r + 1;
}
// The QRect holds cell numbers, with right() and bottom() inclusive: columns 2 to 4 of rows 5 to 7
// give a width and height of 3. Without a range it falls back to the current cell.
QRect TStringGrid::Selection() const {
    if (headerCurrent_) return QRect(QPoint(headerCol_, 0), QPoint(headerCol_, 0));
    QItemSelection s = selectionModel()->selection();
    if (s.isEmpty()) return QRect(QPoint(Col(), Row()), QPoint(Col(), Row()));
    const QItemSelectionRange &range = s.first();
    return QRect(QPoint(range.left(), range.top() + 1), QPoint(range.right(), range.bottom() + 1));
}

QPoint TStringGrid::ClientPos(const QWidget *from, QPoint pos) const {
    // The header sits at the top of the client area, the rows below it.
    return from->mapTo(this, pos) - QPoint(frameWidth(), frameWidth());
}

// A model reset can make the header rebuild its sections, so widths are saved before the change
// and put back after it. Going from 5 columns to 13 restores the first 5 and leaves the others as
// the header made them; going down restores only those that remain.
template <class F> void TStringGrid::KeepingWidths(F &&change) {
    std::vector<int> widths;
    for (int c = 0; c < model_.ColCount(); ++c) widths.push_back(header_->sectionSize(c));
    change();
    for (int c = 0; c < model_.ColCount() && c < static_cast<int>(widths.size()); ++c)
        header_->resizeSection(c, widths[static_cast<std::size_t>(c)]);
}

void TStringGrid::SetPlain(int cols, int dataRows) {
    // The reset takes away the current cell; silent_ keeps that from being reported as a move.
    // Callers choose the new position, for instance with SetCurrent.
    ++silent_;
    headerCurrent_ = false;
    KeepingWidths([&] { model_.SetPlain(cols, dataRows); });
    --silent_;
}

void TStringGrid::SetListing(const TVolumeAnalysis *analysis, std::shared_ptr<const TListing> listing) {
    ++silent_;
    headerCurrent_ = false;
    KeepingWidths([&] { model_.SetListing(analysis, std::move(listing)); });
    --silent_;
}

void TStringGrid::SetRows(std::shared_ptr<const TGridRows> rows) {
    ++silent_;
    headerCurrent_ = false;
    KeepingWidths([&] { model_.SetRows(std::move(rows)); });
    --silent_;
}

void TStringGrid::mousePressEvent(QMouseEvent *event) {
    const QPoint pos = ClientPos(viewport(), event->position().toPoint());
    if (event->button() == Qt::RightButton) {
        emit MouseDown(event->button(), pos);
        event->accept();
        return;
    }
    // Both flags describe one press and its release, so they start afresh here.
    movedSincePress_ = false;
    doubleClicked_ = false;
    // Sent before the view handles the press, so a handler still finds the old current cell.
    emit MouseDown(event->button(), pos);
    Input([&] { QTableView::mousePressEvent(event); });
}

void TStringGrid::mouseReleaseEvent(QMouseEvent *event) {
    const QPoint pos = ClientPos(viewport(), event->position().toPoint());
    if (event->button() == Qt::RightButton) {
        emit MouseUp(event->button(), pos);
        event->accept();
        return;
    }
    // Tested before the release is handled, while the rows are still those the user clicked on.
    const bool onCell = event->button() == Qt::LeftButton && indexAt(event->position().toPoint()).isValid();
    Input([&] { QTableView::mouseReleaseEvent(event); });
    // A click on the cell already current raises CellClicked; one that moved it has raised
    // CurrentCellChanged, and the second release of a double click raises neither.
    if (onCell && !movedSincePress_ && !doubleClicked_) emit CellClicked();
    movedSincePress_ = false;
    doubleClicked_ = false;
    emit MouseUp(event->button(), pos);
}

void TStringGrid::mouseDoubleClickEvent(QMouseEvent *event) {
    QTableView::mouseDoubleClickEvent(event);
    if (event->button() != Qt::LeftButton) return;
    // Set after the base handler, which can pass the event on as a press and so clear the flag in
    // mousePressEvent.
    doubleClicked_ = true;
    emit DblClick();
}
