// The main window: drive menu, scans, listings in the grid.
#pragma once

#include "analysis/Analysis.h"
#include "analysis/Listing.h"
#include "platform/drives/DriveTable.h"
#include "ui/Grid.h"

#include <QElapsedTimer>
#include <QList>
#include <QMainWindow>

#include <functional>

#include <memory>
#include <string>
#include <vector>

class QAction;
class QActionGroup;
class QFileDialog;
class TFindDialog;
class QLabel;
class QKeyEvent;
class QDragEnterEvent;
class QDropEvent;
class QMenu;
class QStatusBar;
class QTimer;
class Tfrm_Progress;
class TTreemapView;
class TTreemapPane;
class TFileTypesPane;
class QDockWidget;
class TDriveMenu;
class TWindowPlacement;
class TVolumeOverview;
class TAboutBox;
class TFilterLine;
class TDiscoverMenu;
class TChangesView;
struct TComparison;

struct THistory {
    THistory() = default;
    THistory(std::int32_t id, std::string path) : ID(id), Path(std::move(path)) {}
    // A File Types listing: the files of one extension ("" for none), volume-wide.
    static THistory OfType(std::string root, std::string extension) {
        THistory h(0, std::move(root));
        h.Types = true;
        h.Extension = std::move(extension);
        return h;
    }
    std::int32_t ID = 0;
    std::string Path;
    bool Types = false;
    std::string Extension;
};

class TForm1 final : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    // Components.
    TStringGrid *grd;
    QStatusBar *sb;
    QTimer *tm;
    QMenu *popup;
    QMenuBar *MainMenu1;
    QMenu *mnuDrive, *ools1, *mnuView, *mnuUnit, *Help1;
    QAction *mnuScan, *Parent1, *Export1, *Find1, *FindNext1;
    // Tools > Compare With...: what changed since an older scan, the view
    // "Changes" in the grid and the change columns (ui/ChangesView).
    QAction *CompareWith1;
    TChangesView *Changes = nullptr;
    // View > "Colour by Growth": the treemap's files by growth since the
    // older scan; enabled while a comparison is loaded.
    QAction *GrowthColours1;
    QAction *Bytes1, *KBytes1, *MBytes1, *GBytes1, *Auto1;
    QActionGroup *UnitGroup;
    QAction *IncludePath1, *ShowFiles1, *ShowDirectories1, *Files1, *Directories1;
    QAction *Legend1, *Quit1;
    // The treemap pane below the grid and its View item.
    TTreemapView *Treemap;
    QAction *Treemap1;
    // View > File Types: the files by extension, beside the grid.
    TFileTypesPane *FileTypes;
    QAction *FileTypes1;
    // The chosen drive's clusters by what holds them, above the grid.
    TVolumeOverview *Overview;
    // The filter line over the grid and its View item (ui/FilterLine).
    TFilterLine *FilterLine = nullptr;
    // Tools > Discover and its lists (ui/DiscoverMenu).
    TDiscoverMenu *Discover = nullptr;
    // View > Size Basis: the size the Share column and the treemap measure.
    QMenu *mnuSizeBasis;
    QAction *RealBasis1, *AllocatedBasis1, *UsedBasis1;
    TSizeBasis SizeBasis = TSizeBasis::Used;
    QAction *mnuExplorer, *mnuParent, *mnuProperties;
    TFindDialog *FindDialog1;
    QFileDialog *sav;
    // Windows the program creates after the main window.
    Tfrm_Progress *frm_Progress;
    TAboutBox *AboutBox;

    // State. The scan's tables live in Analysis; RootPath, VolumePath,
    // ClusterSize and ScanDone too.
    char SizeUnit = 0;
    TVolumeAnalysis Analysis;
    // The listings shown, the current one at HistoryTop; Back steps down.
    std::vector<THistory> History;
    std::int32_t HistoryTop = 0;
    std::string FindText;
    bool FindDown = false;
    // Runs the save dialog: true with the chosen name, false when cancelled.
    // Tests answer in its place.
    std::function<bool(QString &fileName)> ExecuteSaveDialog;
    // Runs the open dialog of Compare With: true with the chosen source.
    std::function<bool(QString &fileName)> ExecuteCompareDialog;

    const std::string &RootPath() const { return Analysis.RootPath; }
    std::string StatusText() const;
    void SetStatusText(const std::string &text);
    // A note after the status text (" — " between), until the next status text.
    void AddStatusNote(const std::string &note);
    // The scan's progress in the progress window and the status bar.
    void ShowScanProgress(const TScanProgress &progress);
    // True while a scan or a listing runs and lets events in.
    bool Busy() const { return busy_ > 0; }

    // Menu handlers and the steps they share.
    // Drive > "Open Image...", "Recent" and a dropped file: the path becomes
    // the next drive letter(s) and is scanned; false (after saying why) when
    // it cannot be opened.
    bool OpenSourcePath(const QString &path);
    // Up to 8 sources opened lately, newest first (QSettings).
    static QStringList RecentSources();
    void ChooseDrive(char letter);
    // The message box of the sources given at start that cannot be scanned;
    // nothing when there are none.
    void ShowSourceProblems(const std::vector<platform::SourceProblem> &problems);
    // The progress window's Cancel: stops a running scan at its next event pump.
    void frm_ProgressCancelClick();
    void mnuScanClick();
    void Quit1Click();
    void ScanDrive();
    // A failed drive choice or scan: the beep, the status, the menu's mark
    // and, for the machine's volumes and saved scans, a message box.
    void ShowDriveFailure(char letter);
    // The bar of the volume's clusters, and its note after the status text.
    void ShowVolumeOverview();
    void tmTimer();
    void SetupColumns();
    // False when a close request stopped the listing.
    bool ShowDirectory(std::int32_t id, const std::string &path);
    void ShowAllDirectories();
    void ShowCurrent();
    // One entry: the volume-wide listing of the current drive.
    void ResetHistory();
    void Bytes1Click();
    void KBytes1Click();
    void MBytes1Click();
    void GBytes1Click();
    void Auto1Click();
    void IncludePath1Click();
    void ShowFiles1Click();
    void ShowDirectories1Click();
    void Files1Click();
    void Directories1Click();
    void Legend1Click();
    void Treemap1Click();
    void FileTypes1Click();
    // A double click on a File Types row: that extension's files, largest
    // first, recorded like a drill-down.
    void OpenFileType(std::int32_t type);
    // Outlines the tiles of a File Types row's files (-1: none) in the treemap.
    void HighlightFileType(std::int32_t type);
    // The treemap follows the listing shown, and marks the current row's tile.
    void TreemapListingShown();
    void Parent1Click();
    void GoBack();
    void Export1Click();
    void Find1Click();
    void FindNext1Click();
    void CompareWith1Click();
    void GrowthColours1Click();
    void FindDialog1Find();
    void FindNextMatch();
    void mnuExplorerClick();
    void mnuParentClick();
    void mnuPropertiesClick();
    void grdClick();
    void grdDblClick();
    void grdMouseDown(Qt::MouseButton button, QPoint pos);
    void grdMouseUp(Qt::MouseButton button, QPoint pos);
    // Sorts the shown rows by the column; a second click on it reverses.
    void grdHeaderClick(int col);
    // Enter, Backspace, Alt+Up and Ctrl+C on the grid; true when taken.
    bool grdKeyDown(QKeyEvent *event);
    // The whole text of a cell that is drawn cut; empty when it fits.
    QString grdHint(int col, int row, const QRect &cell) const;
    // Alt+Up: the parent of the listed directory, as a drill-down.
    void OpenParentDirectory();
    // The folder the file dialogs open in: the last one chosen, kept between runs.
    static QString DialogFolder();
    static void RememberDialogFolder(const QString &file);
    // Forgets what was kept between runs (tests start from a first run).
    static void ForgetSettings();
    // Ctrl+C: the full paths of the selected rows, one per line.
    void CopyPaths();

    // Lets the event loop run, at most every few milliseconds; false once
    // the user closed the window during a scan or listing: the step stops.
    bool ProcessMessages();
    TListingOptions Options() const;

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool event(QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void FormCreate();
    // The window's parts, made in this order.
    void CreateGrid();
    void CreateStatusBar();
    void CreateTimer();
    void CreateDialogs();
    // The menus, one step each, in the order the bar shows them.
    void CreateMenu();
    void CreateDriveItems();
    void CreateDriveMenu();
    void CreateToolsMenu();
    void CreateViewMenu();
    void CreateHelpItems();
    void CreatePopupMenu();
    void CreateFileTypesPane();
    // The listing of an extension's files; false when a close request stopped it.
    bool ShowFileType(const std::string &extension);
    void CreateSizeBasisMenu();
    void SizeBasisClick(TSizeBasis basis);
    // A double click on a treemap tile: its folder's listing with the file's
    // row current, recorded like a drill-down.
    void OpenTreemapDirectory(std::int32_t entry, std::int32_t file);
    // A command item that runs handler when clicked.
    template <class To> QAction *AddItem(To *to, const char *caption, const char *name, void (TForm1::*handler)());
    QAction *AddUnitItem(const char *caption, const char *name, void (TForm1::*handler)());
    QAction *AddToggle(const char *caption, const char *name, bool ticked, void (TForm1::*handler)());
    void OnClick(QAction *a, void (TForm1::*handler)());
    void InstallHooks();
    // What the window keeps between runs, applied and kept.
    void LoadSettings();
    void SaveSettings();
    // A command that cannot run now: beep, true.
    bool RefuseWhileBusy();
    void SetUnit(char unit);
    // Ticks the Unit item of SizeUnit.
    void TickUnit();
    void ViewToggled(QAction *toggle);
    void ShowListing(std::shared_ptr<const TListing> listing, bool keepColumn);
    // For a folder without subfolders listed while files are hidden: how
    // many files it holds, as a note for the status text; empty otherwise.
    std::string HiddenFilesNote(const TListing &listing) const;
    // The listing of the current history entry, if there is one; false when
    // a close request stopped it.
    bool ShowCurrentEntry();
    void CreateFilterLine();
    void OpenDiscoverList(std::int32_t historyID, const QString &caption);
    // Reads the older side of a comparison with the progress window; false
    // (after saying why, or when cancelled) when nothing was compared.
    bool ReadOlderSide(const QString &fileName, TComparison &comparison);
    // The view "Changes" of the comparison loaded.
    void ShowChanges();
    // A new scan or drive: the comparison no longer applies.
    void DropComparison();
    // Runs a step that lets events in; the step returns false when a close
    // request stopped it, and the outermost step then ends the work.
    template <class F> bool RunBusy(F &&step);
    void AfterCancel();
    // A command handler: an error it raises ends it and shows the standard error box.
    template <class F> void RunCommand(F &&command);
    // The file-table entry of the selection's top row, from ID column col:
    // its ID, its drive path and the row. False (after a beep) when the ID is
    // not in the file table; throws, naming the cell's text, when the row has
    // no entry.
    bool RowPath(TColumn col, std::int32_t &id, std::string &path, int &row);
    // The drive path of file-table entry k.
    std::string EntryPath(std::int32_t k) const;
    // A drill-down: a new history entry above the current one, then its listing.
    bool OpenDirectory(std::int32_t id, const std::string &path);
    void ShellOnRow(TColumn col, const char *verb);
    void WriteExportFile(const QString &fileName);

    int busy_ = 0;
    // A close request during a scan or listing: the step stops, then the window closes.
    bool cancelRequested_ = false;
    // Cancel during a scan: the scan stops and ends as a failed one.
    bool scanRunning_ = false;
    bool scanCancelled_ = false;
    bool columnsApplied_ = false;
    TTreemapPane *treemapPane_ = nullptr;
    QDockWidget *typesDock_ = nullptr;
    TDriveMenu *driveMenu_ = nullptr;
    std::unique_ptr<TWindowPlacement> placement_;
    bool sortReversed_ = false;
    QLabel *sbText_;
    std::string statusBase_;
    QElapsedTimer pumpClock_;
};
