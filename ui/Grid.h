// The string grid of the main window: a table view over rows that refer to
// the scan's tables. Row 0 is the header (shown as the horizontal header);
// grid row r is model row r - 1, so callers count rows as the grid does.
#pragma once

#include "analysis/Listing.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QTableView>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class TStringGrid;

// Rows of the grid that are no listing's (the Changes view): a text and a
// colour per cell, in the grid's columns.
class TGridRows {
public:
    virtual ~TGridRows() = default;
    virtual int Count() const = 0;
    // Appends the text of data row r (from 0) and column col.
    virtual void AppendCell(int col, int r, std::string &out) const = 0;
    // The colour of a cell's text; invalid: the grid's own.
    virtual QColor TextColour(int col, int r) const = 0;
    // Whether column col holds texts (drawn from the left) rather than numbers.
    virtual bool TextColumn(int col) const = 0;
    virtual bool Folder(int r) const = 0;
    // The grid columns an export writes, in their order.
    virtual std::vector<int> ExportColumns() const = 0;
};

class TGridModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    int ColCount() const { return cols_; }
    int RowCount() const { return dataRows_ + 1; }
    // Text of a cell, header row included; an edited cell reads its edit.
    std::string Cells(int col, int row) const;
    // False for the blank row an empty grid keeps below its header.
    bool RowHoldsData(int row) const;
    // Same, appended to out: an export reads every cell without a string each.
    void AppendCell(int col, int row, std::string &out) const;
    // The export lines of rows [from, to) as the grid shows them, edits
    // included, each ended by "\r\n"; of rows of another kind, their
    // export columns.
    void AppendExportLines(int from, int to, std::string &out) const;
    // Changes only the grid's text: the tables are never written.
    void SetCells(int col, int row, std::string text);
    void SetHeader(int col, std::string caption);

    // Plain rows without texts (the start state, the placeholder during a scan).
    void SetPlain(int cols, int dataRows);
    // The rows of a listing; the model keeps the listing alive, the tables
    // stay with the analysis, which must outlive the rows.
    void SetListing(const TVolumeAnalysis *analysis, std::shared_ptr<const TListing> listing);
    const TListing *Listing() const { return listing_.get(); }
    const std::shared_ptr<const TListing> &SharedListing() const { return listing_; }
    const TVolumeAnalysis *Analysis() const { return analysis_; }
    // Rows of another kind; the grid keeps its columns and their widths.
    void SetRows(std::shared_ptr<const TGridRows> rows);
    const TGridRows *Rows() const { return rows_.get(); }
    // The colour of a cell's text where it is not the grid's own: a change
    // column's growth red, shrink green; invalid elsewhere.
    QColor TextColour(int col, int row) const;
    // Whether column col holds texts (the name), drawn from the left.
    bool TextColumn(int col) const;
    // The Share of grid row row in tenths of a percent; -1 when blank.
    std::int64_t Permille(int row) const;
    // The ID that ID column col of grid row row holds, read from the row's
    // entry, so an edit of the cell does not change it; false where the row
    // has no entry (the header, the placeholder row, plain rows).
    bool IdOf(TColumn col, int row, std::int32_t &id) const;
    // What grid row row lists; None where it has no entry.
    enum class TRowKind { None, Folder, File };
    TRowKind Kind(int row) const;
    // The file-attribute bits of grid row row's entry; 0 where it has none.
    std::uint32_t Attributes(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // The header's tooltip of column col: its whole caption.
    QString HeaderHint(int col) const;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

private:
    static std::uint64_t Key(int col, int row) {
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(row)) << 8) | static_cast<std::uint8_t>(col);
    }
    int cols_ = 0;
    int dataRows_ = 0;
    std::vector<std::string> header_;
    const TVolumeAnalysis *analysis_ = nullptr;
    std::shared_ptr<const TListing> listing_;
    std::shared_ptr<const TGridRows> rows_;
    std::unordered_map<std::uint64_t, std::string> edits_;
};

struct TGridDrawState {
    bool Selected = false;
    bool Focused = false;
    bool Fixed = false;
};

// Draw-cell event: the grid has set the painter's font and text colour and
// clipped it to the cell; the handler paints the cell.
using TDrawCellEvent = std::function<void(QPainter &, int col, int row, const QRect &cell, TGridDrawState)>;

class TGridHeader final : public QHeaderView {
    Q_OBJECT
public:
    explicit TGridHeader(TStringGrid *grid);

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    TStringGrid *grid_;
};

class TGridDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TGridDelegate(TStringGrid *grid);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TStringGrid *grid_;
};

class TStringGrid final : public QTableView {
    Q_OBJECT
public:
    static constexpr int kDefaultColWidth = 80;
    static constexpr int kDefaultRowHeight = 15;
    // A row and the one-pixel line under it; the header is as high.
    static constexpr int kRowPitch = kDefaultRowHeight + 1;
    // What the sort mark takes of a header cell's right end.
    static constexpr int kSortMarkRoom = 11;

    explicit TStringGrid(QWidget *parent = nullptr);

    TGridModel &Model() { return model_; }
    const TGridModel &Model() const { return model_; }
    int ColCount() const { return model_.ColCount(); }
    int RowCount() const { return model_.RowCount(); }
    std::string Cells(int col, int row) const { return model_.Cells(col, row); }
    void SetCells(int col, int row, std::string text) { model_.SetCells(col, row, std::move(text)); }
    int ColWidths(int col) const;
    void SetColWidths(int col, int width);
    int DefaultRowHeight() const { return kDefaultRowHeight; }

    // Current cell in grid coordinates. Row 0 is the header, current only
    // when the program made it so (a right click on it).
    int Row() const;
    int Col() const;
    // Moves the current cell and its one-cell selection without raising
    // CurrentCellChanged: a new listing starting at the top.
    void SetCurrent(int col, int row);
    // The program's moves of the current cell, one change at a time; each
    // that really changes it raises CurrentCellChanged. False, with nothing
    // changed, when the row does not exist.
    bool SetRow(int row);
    void SetCol(int col);
    // First data row in view.
    int TopRow() const;
    // The current range selection in grid coordinates (left, top, right, bottom).
    QRect Selection() const;
    // True for the current row and the rows of the range selection: their
    // cells are drawn in the selection's colours, all columns alike.
    bool RowSelected(int row) const;
    QColor SelectedFill() const;
    QColor SelectedText() const;

    // Replace the rows; column widths are kept as they are.
    void SetPlain(int cols, int dataRows);
    void SetListing(const TVolumeAnalysis *analysis, std::shared_ptr<const TListing> listing);
    void SetRows(std::shared_ptr<const TGridRows> rows);

    TDrawCellEvent OnDrawCell;
    // A key the grid has focus for; true when the handler took it.
    std::function<bool(QKeyEvent *)> OnKeyDown;
    // The tooltip of a data cell; empty: none.
    std::function<QString(int col, int row, const QRect &cell)> OnHint;
    // The header's sort mark: the column (-1: none) and its direction.
    void SetSortMark(int col, bool largestFirst);
    int SortColumn() const { return sortCol_; }
    // The grid's own drawing around the draw-cell event, shared by data cells
    // and header cells. cell includes the one-pixel grid line.
    void PaintCell(QPainter &p, int col, int row, const QRect &cell, TGridDrawState state) const;
    void PaintSortMark(QPainter &p, const QRect &cell) const;

    // Mouse positions in grid client pixels: y 0 is the top of the header.
    QPoint ClientPos(const QWidget *from, QPoint pos) const;

signals:
    // Right-button presses and releases do nothing else in the grid: the
    // handlers choose the row and open the menu themselves.
    void MouseDown(Qt::MouseButton button, QPoint pos);
    void MouseUp(Qt::MouseButton button, QPoint pos);
    void DblClick();
    // A left click on a data cell that left the current cell where it was;
    // a click that moves it raises CurrentCellChanged instead.
    void CellClicked();
    void CurrentCellChanged();
    // A left click on a header cell.
    void HeaderClicked(int col);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;
    void focusInEvent(QFocusEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    friend class TGridHeader;
    friend class TGridDelegate;
    template <class F> void KeepingWidths(F &&change);
    void Changed(int oldCol, int oldRow);
    // Runs an input event's own handling; a move of the current cell in it
    // is told once the selection has followed.
    template <class F> void Input(F &&handle);
    TGridModel model_;
    TGridHeader *header_;
    bool headerCurrent_ = false;
    int headerCol_ = 0;
    int silent_ = 0;
    bool movedSincePress_ = false;
    // The release that ends a double click is no click of its own.
    bool doubleClicked_ = false;
    int sortCol_ = -1;
    bool sortLargestFirst_ = true;
    int input_ = 0;
    bool pending_ = false;
};
