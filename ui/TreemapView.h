// The treemap pane under the grid: the subtree of the listing's directory,
// laid out and painted off the window's thread; the finished picture is
// shown, and a newer request drops the one under way.
#pragma once

#include "analysis/TreemapLayout.h"
#include "analysis/TreemapPainter.h"

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QTimer;
class TVolumeAnalysis;
class TWorkers;

class TTreemapView final : public QWidget {
    Q_OBJECT
public:
    explicit TTreemapView(QWidget *parent = nullptr);
    ~TTreemapView() override;

    // Draws the subtree of file-table entry root (-1: the volume root) of
    // analysis, whose tables stay as they are until DropTables; the areas
    // measure the size basis.
    void ShowEntry(const TVolumeAnalysis *analysis, std::int32_t root, char unit, TSizeBasis basis = TSizeBasis::Used);
    // The tables are about to change: stop reading them, forget the tree.
    void DropTables();
    // Marks the tile of a file-table entry, or of its nearest drawn ancestor.
    void MarkEntry(std::int32_t entry);
    std::int32_t MarkedEntry() const;
    // Outlines the file tiles whose entries highlighted takes (none when it
    // is empty): the files of one type, say.
    void SetHighlight(std::function<bool(std::int32_t entry)> highlighted);
    // Colours the file tiles by growth (red grew, green shrank, grey
    // neither) instead of by extension; empty: by extension. Taken by the
    // next picture.
    void SetGrowth(TTileGrowth growth) { growth_ = std::move(growth); }
    bool ByGrowth() const { return static_cast<bool>(growth_); }
    // The colour the picture shows files of an extension in (as the tree
    // folds it; "" for none); nothing before a picture.
    std::optional<QRgb> ExtensionColour(const std::string &extension) const;
    // The tiles outlined now.
    std::size_t HighlightedTiles() const { return highlightTiles_.size(); }
    // The file-table entry whose subtree the picture shows, -1 when none.
    std::int32_t RootEntry() const;

    // The file-table entry drawn at pos, -1 where none; directory: the
    // directory whose area it is (a file's own directory for a file).
    std::int32_t EntryAt(QPoint pos) const;
    std::int32_t DirectoryAt(QPoint pos) const;
    QString ToolTipAt(QPoint pos) const;
    // True while a picture is being made for the latest request.
    bool Pending() const;
    const QImage &Picture() const { return image_; }
    const TTreemapLayout &Layout() const { return layout_; }

    std::function<void(std::int32_t entry)> OnClickEntry;
    // The directory whose area was double-clicked, and the file whose tile
    // it was (-1 for a directory's own area).
    std::function<void(std::int32_t directoryEntry, std::int32_t fileEntry)> OnDoubleClickEntry;

signals:
    void PictureReady();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    bool event(QEvent *event) override;

private:
    struct TResult;
    void Request();
    void Start();
    void Deliver(std::uint64_t generation, std::shared_ptr<TResult> result);
    std::int32_t NodeAt(QPoint pos) const;
    void DrawPendingNote(QPainter &p) const;
    void FindHighlightTiles();
    void DrawHighlight(QPainter &p) const;

    const TVolumeAnalysis *analysis_ = nullptr;
    std::int32_t rootEntry_ = -1;
    char unit_ = 'B';
    TSizeBasis basis_ = TSizeBasis::Used;
    std::shared_ptr<const TTreemapTree> tree_;
    TTreemapLayout layout_;
    QImage image_;
    std::int32_t marked_ = -1; // tile
    std::int32_t markedEntry_ = -1;
    std::function<bool(std::int32_t entry)> highlighted_;
    TTileGrowth growth_;
    std::vector<std::int32_t> highlightTiles_;
    TTreemapPalette palette_;
    std::uint64_t generation_ = 0;
    bool pending_ = false;
    QTimer *settle_;
    std::unique_ptr<TWorkers> worker_;
};
