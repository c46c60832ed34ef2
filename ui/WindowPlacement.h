// The main window's place on the screen and what it keeps between runs: its
// geometry, the grid's column widths and order, the unit, the View ticks,
// the treemap pane and its share of the height, and the file dialogs'
// folder. They live in the platform's settings place (on Linux a file under
// $XDG_CONFIG_HOME); a first run starts from the fixed defaults.
#pragma once

#include <QList>
#include <QString>

#include <vector>

class QAction;
class QWidget;
class TStringGrid;

// What a run keeps beside the window's geometry, columns and ticks.
struct TKeptView {
    char Unit = 0;           // 0: none kept
    QList<int> TreemapSizes; // empty: none kept
};

class TWindowPlacement {
public:
    // ticks: the View toggles kept by their object names.
    TWindowPlacement(QWidget *window, TStringGrid *grid, std::vector<QAction *> ticks);

    // The window's outer width at first: room for every column of a listing.
    int DefaultOuterWidth() const;
    // Places the window when it is first shown.
    void Shown();
    // Restores the geometry, the ticks and the kept columns.
    TKeptView Load();
    void Save(const TKeptView &view);
    // The kept column widths and order, for the columns the grid has.
    void ApplySavedColumns();

    // The folder the file dialogs open in: the last one chosen.
    static QString DialogFolder();
    static void RememberDialogFolder(const QString &file);
    // Forgets everything kept (tests start from a first run).
    static void Forget();

private:
    // Keeps the window, frame included, within the screen's available area:
    // one that would not fit is maximised. Centred: in the area's middle.
    void FitToScreen(bool centred);
    void LoadColumns(const QList<int> &widths, const QList<int> &order);

    QWidget *window_;
    TStringGrid *grid_;
    std::vector<QAction *> ticks_;
    bool placed_ = false;
    bool geometryRestored_ = false;
    // Column widths and order of the last run, applied when the listing's
    // columns come (-1: none kept).
    std::vector<int> savedWidths_, savedOrder_;
};
