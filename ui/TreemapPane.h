// The treemap pane below the grid: the subtree of the listing's folder, tied
// to the grid's current row both ways. It reads the grid and the scan, and
// reports a double click on a tile; opening a folder is its owner's work.
#pragma once

#include "analysis/TreemapLayout.h"

#include <QList>
#include <QObject>

#include <cstdint>
#include <functional>

class QSplitter;
class QWidget;
class TStringGrid;
class TTreemapView;
class TVolumeAnalysis;

class TTreemapPane final : public QObject {
    Q_OBJECT
public:
    // Puts grid and the pane, hidden, under one splitter (Splitter()). While
    // busy() holds, a click on a tile selects no row.
    TTreemapPane(TStringGrid *grid, const TVolumeAnalysis &analysis, std::function<bool()> busy, QWidget *parent);

    QSplitter *Splitter() const { return splitter_; }
    TTreemapView *View() const { return view_; }
    bool Shown() const;
    // Opened, the pane takes the share of the height it had.
    void SetShown(bool shown);
    // The grid's and the pane's shares of the height: as shown, or as last shown.
    QList<int> Sizes();
    void SetSizes(const QList<int> &sizes) { sizes_ = sizes; }

    // Draws the subtree of the folder with ID id (0: the volume root) when
    // the pane is shown and the scan is complete, and marks the current row.
    void ShowListing(std::int64_t id, char unit, TSizeBasis basis);
    // The tables are about to change: the picture stops reading them.
    void DropTables();
    // Makes the row of a file-table entry current; false when the listing has none.
    bool SelectRow(std::int32_t entry);
    // Marks the tile of the grid's current row.
    void MarkRow();

signals:
    // A double click on a tile: its folder, and the file whose tile it was
    // (-1 for a folder's own area).
    void OpenRequested(std::int32_t directory, std::int32_t file);

private:
    TStringGrid *grid_;
    const TVolumeAnalysis &analysis_;
    std::function<bool()> busy_;
    QSplitter *splitter_;
    TTreemapView *view_;
    // At first the pane takes two fifths of the height.
    QList<int> sizes_{3, 2};
};
