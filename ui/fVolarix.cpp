#include "fVolarix.h"

#include "Artwork.h"
#include "BackButton.h"
#include "ChangesView.h"
#include "DriveMenu.h"
#include "FileTypesPane.h"
#include "GridExport.h"
#include "ListingCells.h"
#include "Shell.h"
#include "TreemapPane.h"
#include "TreemapView.h"
#include "UiFonts.h"
#include "VisibleText.h"
#include "WindowPlacement.h"
#include "VolumeOverview.h"
#include "fAbout.h"
#include "fFind.h"
#include "DiscoverMenu.h"
#include "FilterLine.h"
#include "fProgress.h"
#include "Messages.h"

#include "analysis/ListingSort.h"
#include "platform/drives/DriveTable.h"
#include "platform/Utf.h"
#include "volume/NTFSQuery.h"
#include "volume/VolumeUtils.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QSplitter>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

namespace {

QString Q(const std::string &s) { return QString::fromStdString(s); }

// The caption of the standard error box and of "OK".
std::string AppTitle() { return QApplication::applicationName().toStdString(); }

// The status text of a failed drive choice: the drive, its source and the
// reason, when known, after it.
std::string ErrorStatus(char letter, const std::string &source, const std::string &reason) {
    std::string text = "*ERROR* \u2014 " + std::string(1, letter) + ":";
    if (!source.empty()) text += " " + source;
    if (!reason.empty()) text += ": " + reason;
    return text;
}

} // namespace

// ---------------------------------------------------------------- creation

namespace {

QAction *Named(QAction *a, const char *name) {
    a->setObjectName(name);
    return a;
}

} // namespace

TForm1::TForm1(QWidget *parent) : QMainWindow(parent) {
    setObjectName("Form1");
    setWindowTitle("Volarix");
    setWindowIcon(AppIcon());
    setFont(WindowsFont("MS Sans Serif"));
    CreateGrid();
    CreateStatusBar();
    CreateTimer();
    CreateMenu();
    placement_ = std::make_unique<TWindowPlacement>(
        this, grd, std::vector<QAction *>{IncludePath1, ShowFiles1, ShowDirectories1, Treemap1, FileTypes1});
    resize(736, 603 + menuBar()->sizeHint().height());
    FormCreate();
    CreateDialogs();
    frm_Progress = new Tfrm_Progress(this);
    connect(frm_Progress, &Tfrm_Progress::CancelClick, this, &TForm1::frm_ProgressCancelClick);
    AboutBox = new TAboutBox(this);
    InstallHooks();
    LoadSettings();
}

void TForm1::CreateGrid() {
    grd = new TStringGrid(this);
    grd->setObjectName("grd");
    grd->setFont(GridFont());
    {
        // Where no cell is, the menu-bar colour shows.
        QPalette pal = grd->palette();
        pal.setColor(QPalette::Base, pal.color(QPalette::Window));
        grd->setPalette(pal);
    }
    grd->SetPlain(9, 1);
    treemapPane_ = new TTreemapPane(grd, Analysis, [this] { return Busy(); }, this);
    Treemap = treemapPane_->View();
    setCentralWidget(treemapPane_->Splitter());
    connect(treemapPane_, &TTreemapPane::OpenRequested, this, &TForm1::OpenTreemapDirectory);
    CreateFileTypesPane();
    Overview = TVolumeOverview::AddTo(*this);
    CreateFilterLine();
    grd->OnDrawCell = [this](QPainter &p, int c, int r, const QRect &rect, TGridDrawState s) {
        DrawListingCell(*grd, p, c, r, rect, s);
    };
    connect(grd, &TStringGrid::CellClicked, this, &TForm1::grdClick);
    connect(grd, &TStringGrid::CurrentCellChanged, this, &TForm1::grdClick);
    connect(grd, &TStringGrid::DblClick, this, &TForm1::grdDblClick);
    connect(grd, &TStringGrid::MouseDown, this, &TForm1::grdMouseDown);
    connect(grd, &TStringGrid::MouseUp, this, &TForm1::grdMouseUp);
    connect(grd, &TStringGrid::HeaderClicked, this, &TForm1::grdHeaderClick);
    grd->OnKeyDown = [this](QKeyEvent *e) { return grdKeyDown(e); };
    grd->OnHint = [this](int c, int r, const QRect &cell) { return grdHint(c, r, cell); };
}

void TForm1::CreateStatusBar() {
    sb = statusBar();
    sb->setObjectName("sb");
    sb->setFixedHeight(22);
    sbText_ = new QLabel(sb);
    sbText_->setObjectName("sbText");
    sbText_->setTextFormat(Qt::PlainText);
    sb->addWidget(sbText_, 1);
}

void TForm1::CreateTimer() {
    tm = new QTimer(this);
    tm->setObjectName("tm");
    tm->setInterval(1000);
    connect(tm, &QTimer::timeout, this, &TForm1::tmTimer);
}

void TForm1::CreateDialogs() {
    FindDialog1 = new TFindDialog(this);
    connect(FindDialog1, &TFindDialog::Find, this, &TForm1::FindDialog1Find);
    // Made on first use: a file dialog watches folders from its creation.
    sav = nullptr;
    ExecuteCompareDialog = [this](QString &fileName) {
        fileName = QFileDialog::getOpenFileName(this, "Compare With", DialogFolder(), "All files (*)");
        return !fileName.isEmpty();
    };
    ExecuteSaveDialog = [this](QString &fileName) {
        if (!sav) {
            sav = new QFileDialog(this);
            sav->setObjectName("sav");
            sav->setAcceptMode(QFileDialog::AcceptSave);
            // What is written is the listing whichever filter is chosen; a
            // name typed without an extension takes the filter's.
            sav->setNameFilters({"TXT files (*.txt)", "CSV files (*.csv)", "All files (*)"});
            sav->setDefaultSuffix("txt");
            sav->setOption(QFileDialog::DontConfirmOverwrite);
            connect(sav, &QFileDialog::filterSelected, sav,
                    [this](const QString &filter) { sav->setDefaultSuffix(filter.contains("*.csv") ? "csv" : "txt"); });
        }
        sav->setDirectory(DialogFolder());
        if (sav->exec() != QDialog::Accepted || sav->selectedFiles().isEmpty()) return false;
        fileName = sav->selectedFiles().first();
        return true;
    };
}

TForm1::~TForm1() {
    treemapPane_->DropTables();
    FileTypes->DropTables();
    // The rows refer to the tables, which go before the child widgets.
    grd->SetPlain(grd->ColCount(), 1);
}

template <class To> QAction *TForm1::AddItem(To *to, const char *caption, const char *name, void (TForm1::*handler)()) {
    QAction *a = Named(to->addAction(caption), name);
    OnClick(a, handler);
    return a;
}

void TForm1::OnClick(QAction *a, void (TForm1::*handler)()) {
    connect(a, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
}

// The menus in the order the bar shows them.
void TForm1::CreateMenu() {
    MainMenu1 = menuBar();
    MainMenu1->setObjectName("MainMenu1");
    CreateDriveItems();
    CreateToolsMenu();
    CreateViewMenu();
    CreateHelpItems();
    CreatePopupMenu();
}

// The drive menu (filled by TDriveMenu) and the two commands beside it.
void TForm1::CreateDriveItems() {
    mnuDrive = MainMenu1->addMenu("&Drive");
    mnuDrive->setObjectName("mnuDrive");
    // Each drive item's tooltip names its source.
    mnuDrive->setToolTipsVisible(true);
    mnuScan = AddItem(MainMenu1, "&Scan!", "mnuScan", &TForm1::mnuScanClick);
    Parent1 = AddItem(MainMenu1, "&Back!", "Parent1", &TForm1::Parent1Click);
}

void TForm1::CreateToolsMenu() {
    ools1 = MainMenu1->addMenu("&Tools");
    ools1->setObjectName("ools1");
    Export1 = AddItem(ools1, "E&xport...", "Export1", &TForm1::Export1Click);
    Find1 = AddItem(ools1, "&Find ...", "Find1", &TForm1::Find1Click);
    Find1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    FindNext1 = AddItem(ools1, "Find &Next", "FindNext1", &TForm1::FindNext1Click);
    FindNext1->setShortcut(QKeySequence(Qt::Key_F3));
    CompareWith1 = AddItem(ools1, "&Compare With\u2026", "CompareWith1", &TForm1::CompareWith1Click);
    Changes = new TChangesView(grd, this);
    Discover = new TDiscoverMenu(this, ools1, Analysis, [this] { return RefuseWhileBusy(); });
    connect(Discover, &TDiscoverMenu::ListChosen, this, &TForm1::OpenDiscoverList);
    // A list shown takes the new cap at once.
    connect(Discover, &TDiscoverMenu::CapChanged, this, [this] {
        if (!History.empty() && TDiscoverMenu::IsList(History[static_cast<std::size_t>(HistoryTop)].ID)) ShowCurrent();
    });
}

void TForm1::OpenDiscoverList(std::int32_t historyID, const QString &caption) {
    if (History.empty()) {
        Beep();
        return;
    }
    ++HistoryTop;
    History.resize(static_cast<std::size_t>(HistoryTop) + 1);
    History.back() = THistory{historyID, caption.toStdString()};
    ShowCurrentEntry();
}

void TForm1::CreateFilterLine() {
    FilterLine = new TFilterLine(*this, Analysis, [this] { return Busy(); });
    // The treemap's and File Types' workers and the grid's rows read the
    // tables the folder steps make again: none may until the new listing.
    connect(FilterLine, &TFilterLine::AboutToApply, this, [this] {
        Treemap->DropTables();
        FileTypes->DropTables();
        grd->SetPlain(grd->ColCount(), 1);
    });
    // A folder the filter hides has no listing: the volume's is shown.
    connect(FilterLine, &TFilterLine::Applied, this, [this] {
        if (History.empty()) return;
        const std::int32_t id = History[static_cast<std::size_t>(HistoryTop)].ID;
        if (id != 0 && Analysis.IndexOfDirectory(id) < 0) ResetHistory();
        ShowCurrent();
        // File Types counts what passes, as the export does.
        if (FileTypes1->isChecked()) FileTypes->Fill(&Analysis);
    });
    connect(FilterLine, &TFilterLine::Closed, this, [this] { grd->setFocus(); });
}

void TForm1::CreateViewMenu() {
    mnuView = MainMenu1->addMenu("&View");
    mnuView->setObjectName("mnuView");
    mnuUnit = mnuView->addMenu("&Unit");
    mnuUnit->setObjectName("mnuUnit");
    UnitGroup = new QActionGroup(this);
    UnitGroup->setExclusive(true);
    Bytes1 = AddUnitItem("&Bytes", "Bytes1", &TForm1::Bytes1Click);
    KBytes1 = AddUnitItem("&Kilobytes", "KBytes1", &TForm1::KBytes1Click);
    MBytes1 = AddUnitItem("&Megabytes", "MBytes1", &TForm1::MBytes1Click);
    GBytes1 = AddUnitItem("Gigabytes", "GBytes1", &TForm1::GBytes1Click);
    Auto1 = AddUnitItem("&Auto", "Auto1", &TForm1::Auto1Click);
    Bytes1->setChecked(true);
    IncludePath1 = AddToggle("Include &Path", "IncludePath1", true, &TForm1::IncludePath1Click);
    ShowFiles1 = AddToggle("&Show Files", "ShowFiles1", false, &TForm1::ShowFiles1Click);
    ShowDirectories1 = AddToggle("S&how Directories", "ShowDirectories1", true, &TForm1::ShowDirectories1Click);
    Files1 = AddItem(mnuView, "All &Files", "Files1", &TForm1::Files1Click);
    Directories1 = AddItem(mnuView, "All &Directories", "Directories1", &TForm1::Directories1Click);
    Treemap1 = AddToggle("&Treemap", "Treemap1", false, &TForm1::Treemap1Click);
    Treemap1->setShortcut(QKeySequence(Qt::Key_F9));
    FileTypes1 = AddToggle("File &Types", "FileTypes1", false, &TForm1::FileTypes1Click);
    GrowthColours1 = AddToggle("Colour by &Growth", "GrowthColours1", false, &TForm1::GrowthColours1Click);
    GrowthColours1->setEnabled(false);
    mnuView->addAction(FilterLine->Filter1);
    CreateSizeBasisMenu();
}

void TForm1::CreateSizeBasisMenu() {
    mnuSizeBasis = mnuView->addMenu("Size Basis");
    mnuSizeBasis->setObjectName("mnuSizeBasis");
    auto *group = new QActionGroup(this);
    group->setExclusive(true);
    auto item = [&](const char *caption, const char *name, TSizeBasis basis) {
        QAction *a = Named(mnuSizeBasis->addAction(caption), name);
        a->setCheckable(true);
        a->setChecked(basis == SizeBasis);
        group->addAction(a);
        connect(a, &QAction::triggered, this, [this, basis] { SizeBasisClick(basis); });
        return a;
    };
    RealBasis1 = item("&Real Size", "RealBasis1", TSizeBasis::Real);
    AllocatedBasis1 = item("&Allocated Size", "AllocatedBasis1", TSizeBasis::Allocated);
    UsedBasis1 = item("&Used Size", "UsedBasis1", TSizeBasis::Used);
}

// One unit of the exclusive group in the Unit submenu.
QAction *TForm1::AddUnitItem(const char *caption, const char *name, void (TForm1::*handler)()) {
    QAction *a = Named(mnuUnit->addAction(caption), name);
    a->setCheckable(true);
    UnitGroup->addAction(a);
    OnClick(a, handler);
    return a;
}

QAction *TForm1::AddToggle(const char *caption, const char *name, bool ticked, void (TForm1::*handler)()) {
    QAction *a = Named(mnuView->addAction(caption), name);
    a->setCheckable(true);
    a->setChecked(ticked);
    OnClick(a, handler);
    return a;
}

// The Help menu and the Quit! command after it.
void TForm1::CreateHelpItems() {
    Help1 = MainMenu1->addMenu("Help");
    Help1->setObjectName("Help1");
    Legend1 = AddItem(Help1, "Legend", "Legend1", &TForm1::Legend1Click);
    Quit1 = AddItem(MainMenu1, "&Quit!", "Quit1", &TForm1::Quit1Click);
}

// Opened by the grid's right button, not attached to it.
void TForm1::CreatePopupMenu() {
    popup = new QMenu(this);
    popup->setObjectName("popup");
    mnuExplorer = AddItem(popup, "Explorer", "mnuExplorer", &TForm1::mnuExplorerClick);
    popup->setDefaultAction(mnuExplorer);
    mnuParent = AddItem(popup, "Parent", "mnuParent", &TForm1::mnuParentClick);
    mnuProperties = AddItem(popup, "Properties", "mnuProperties", &TForm1::mnuPropertiesClick);
}

void TForm1::FormCreate() {
    Analysis.RootPath.clear();
    CreateDriveMenu();
    for (TColumn c : {TColumn::ID, TColumn::BaseID, TColumn::ParentID}) grd->SetColWidths(ColumnIndex(c), 40);
    grd->SetColWidths(ColumnIndex(TColumn::Name), 256);
    // Outer width; showEvent takes the frame off once it is known.
    resize(placement_->DefaultOuterWidth(), height());
    SizeUnit = 'B';
    Parent1->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Left));
    new TBackButton([this] { Parent1Click(); }, this);
}

void TForm1::InstallHooks() {
    Analysis.Hooks.Pump = [this] { return ProcessMessages(); };
    Analysis.Hooks.Progressed = [this](const TScanProgress &p) { ShowScanProgress(p); };
}

void TForm1::ShowScanProgress(const TScanProgress &p) {
    switch (p.Step) {
    case TScanStep::ReadStarted:
        tm->start();
        frm_Progress->setWindowTitle(Q(Analysis.RootPath));
        frm_Progress->ResetProgressbar();
        frm_Progress->ShowOver(this);
        break;
    case TScanStep::Enumerating: frm_Progress->setWindowTitle("enumerating files"); break;
    case TScanStep::ParsingDirectories: frm_Progress->setWindowTitle("parsing directories"); break;
    case TScanStep::CalculatingSizes: frm_Progress->setWindowTitle("calculating real file size"); break;
    case TScanStep::ReadDone:
        tm->stop();
        frm_Progress->hide();
        break;
    case TScanStep::SortingFiles: {
        static const char kSpinner[] = "-\\|/";
        SetStatusText(std::string("Sorting files ... ") + kSpinner[p.SortTurns % 4]);
        break;
    }
    }
}

// The drive items, "Open Image..." and "Recent"; a dropped image file opens too.
void TForm1::CreateDriveMenu() {
    driveMenu_ = new TDriveMenu(mnuDrive, this);
    connect(driveMenu_, &TDriveMenu::DriveChosen, this, &TForm1::ChooseDrive);
    connect(driveMenu_, &TDriveMenu::SourceChosen, this, [this](const QString &path) { OpenSourcePath(path); });
    setAcceptDrops(true);
}

// ---------------------------------------------------------------- window events

void TForm1::showEvent(QShowEvent *event) {
    QMainWindow::showEvent(event);
    placement_->Shown();
}

void TForm1::dragEnterEvent(QDragEnterEvent *event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (!urls.isEmpty() && urls.front().isLocalFile()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent *event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty() || !urls.front().isLocalFile()) return;
    event->acceptProposedAction();
    // After the drop has ended: a scan must not run inside the drag's loop.
    const QString path = urls.front().toLocalFile();
    QTimer::singleShot(0, this, [this, path] { OpenSourcePath(path); });
}

void TForm1::closeEvent(QCloseEvent *event) {
    if (Busy()) {
        // The running step ends at its next event pump and closes the window then.
        cancelRequested_ = true;
        event->ignore();
        return;
    }
    frm_Progress->hide();
    SaveSettings();
    event->accept();
    QCoreApplication::quit();
}

bool TForm1::event(QEvent *event) {
    // The status bar holds one text; menu hovering must not wipe it. Only a
    // drive item's source shows over it while the item is hovered (an empty
    // tip takes it away again).
    if (event->type() == QEvent::StatusTip && !static_cast<QStatusTipEvent *>(event)->tip().isEmpty() &&
        !mnuDrive->isVisible())
        return true;
    return QMainWindow::event(event);
}

std::string TForm1::StatusText() const { return sbText_->text().toStdString(); }
void TForm1::SetStatusText(const std::string &text) {
    // What a filter hides is always said.
    statusBase_ = FilterLine ? text + FilterLine->StatusNote() : text;
    sbText_->setText(VisibleText(Q(statusBase_)));
}

void TForm1::AddStatusNote(const std::string &note) {
    sbText_->setText(VisibleText(Q(statusBase_.empty() ? note : statusBase_ + " \u2014 " + note)));
}

// ---------------------------------------------------------------- busy steps

bool TForm1::ProcessMessages() {
    // Called once per record: let events in only every few milliseconds.
    if (!pumpClock_.isValid() || pumpClock_.elapsed() >= 10) {
        QCoreApplication::processEvents();
        pumpClock_.restart();
    }
    return !cancelRequested_ && !scanCancelled_;
}

bool TForm1::RefuseWhileBusy() {
    if (!Busy()) return false;
    Beep();
    return true;
}

template <class F> bool TForm1::RunBusy(F &&step) {
    ++busy_;
    bool finished;
    try {
        finished = step();
    } catch (const std::exception &e) {
        if (--busy_ > 0) throw;
        tm->stop();
        frm_Progress->hide();
        ShowMessage("Volarix", e.what(), QMessageBox::Critical);
        return false;
    }
    --busy_;
    if (finished) return true;
    // Stopped by a close request: the outermost step ends the work.
    if (busy_ == 0) AfterCancel();
    return false;
}

void TForm1::AfterCancel() {
    tm->stop();
    frm_Progress->hide();
    Analysis.Scanning = false;
    Analysis.CloseVolume();
    // A cancelled scan only ends; a close request closes the window too.
    if (cancelRequested_) QTimer::singleShot(0, this, [this] { close(); });
}

// ---------------------------------------------------------------- drives and scans

bool TForm1::OpenSourcePath(const QString &path) {
    if (RefuseWhileBusy()) return false;
    std::string why;
    const std::vector<char> letters = platform::AddSource(QFile::encodeName(path).toStdString(), 0, &why);
    if (letters.empty()) {
        Beep();
        SetStatusText("*ERROR* \u2014 " + why);
        ShowMessage(AppTitle(), path.toStdString() + ": " + why, QMessageBox::Warning);
        return false;
    }
    TDriveMenu::RememberSource(path);
    driveMenu_->AddDrives(letters);
    ChooseDrive(letters.front());
    return true;
}

QStringList TForm1::RecentSources() { return TDriveMenu::RecentSources(); }

void TForm1::ChooseDrive(char letter) {
    if (RefuseWhileBusy()) return;
    const std::string root = std::string(1, letter) + ":\\";
    if (!Analysis.ChooseDrive(root)) {
        // The title and the listing stay those of the drive shown before.
        ShowDriveFailure(letter);
        return;
    }
    // One pass for the menu to close and the window to repaint; commands
    // are refused meanwhile, as during the scan.
    ++busy_;
    QCoreApplication::processEvents();
    --busy_;
    if (cancelRequested_) {
        AfterCancel();
        return;
    }
    ScanDrive();
}

void TForm1::ShowDriveFailure(char letter) {
    Beep();
    SetStatusText(ErrorStatus(letter, GetDriveSource(std::string(1, letter) + ":\\"), Analysis.FailureReason));
    driveMenu_->MarkDrive(letter, Analysis.FailureReason);
    // One of the machine's volumes or a saved scan that could not be read:
    // say why, as the sources of the command line are.
    if (const auto drive = platform::FindDrive(letter); drive && (drive->Discovered || drive->SavedScan))
        ShowMessage(AppTitle(), std::string(1, letter) + ": " + drive->SourcePath + ": " + Analysis.FailureReason,
                    QMessageBox::Warning);
}

void TForm1::ShowSourceProblems(const std::vector<platform::SourceProblem> &problems) {
    if (const std::string text = SourceProblemsText(problems); !text.empty())
        ShowMessage(AppTitle(), text, QMessageBox::Warning);
}

void TForm1::frm_ProgressCancelClick() {
    if (scanRunning_) scanCancelled_ = true;
}

void TForm1::mnuScanClick() {
    if (RefuseWhileBusy()) return;
    if (Analysis.RootPath.empty()) return;
    // A new scan reads the volume afresh: a device may have changed since.
    platform::ForgetImage(Analysis.RootPath[0]);
    ScanDrive();
}

void TForm1::Quit1Click() { close(); }

void TForm1::ScanDrive() {
    if (RefuseWhileBusy()) return;
    DropComparison();
    // The grid's rows refer to the tables the scan replaces: show none until
    // the new listing.
    treemapPane_->DropTables();
    FileTypes->DropTables();
    HighlightFileType(-1);
    grd->SetPlain(grd->ColCount(), 1);
    scanCancelled_ = false;
    scanRunning_ = true;
    const char letter = Analysis.RootPath.empty() ? '\0' : Analysis.RootPath[0];
    const bool done = RunBusy([this] {
        const bool refused = Analysis.Scanning;
        if (!Analysis.ScanDrive()) return false;
        if (!refused) ResetHistory();
        return ShowCurrentEntry();
    });
    scanRunning_ = false;
    const bool cancelled = scanCancelled_;
    scanCancelled_ = false;
    if (done) {
        // Counted once a scan, while the window goes on.
        if (FileTypes1->isChecked()) FileTypes->Fill(&Analysis);
        ShowVolumeOverview();
        return;
    }
    // Half-built tables: no view may read them, so they go; the drive must be
    // chosen again.
    Analysis.Drop();
    ShowVolumeOverview();
    History.clear();
    HistoryTop = 0;
    setWindowTitle("Volarix");
    if (cancelled && !cancelRequested_) SetStatusText("Scan cancelled");
    // A saved scan's file gone or damaged since it was chosen.
    else if (!Analysis.FailureReason.empty() && letter)
        ShowDriveFailure(letter);
}

void TForm1::ShowVolumeOverview() {
    const TClusterUse use = Analysis.Volume() ? Analysis.Volume()->ClusterUse : TClusterUse{};
    Overview->Show(use, Analysis.ClusterSize);
    if (const std::string note = TVolumeOverview::StatusNote(use, Analysis.ClusterSize); !note.empty())
        AddStatusNote(note);
}

void TForm1::tmTimer() {
    // Halves go to the even neighbour (the default rounding mode).
    if (Analysis.Volume()) frm_Progress->progress->setValue(static_cast<int>(std::nearbyint(Analysis.Volume()->Progress)));
}

// ---------------------------------------------------------------- listings

TListingOptions TForm1::Options() const {
    TListingOptions o;
    o.SizeUnit = SizeUnit;
    o.IncludePath = IncludePath1->isChecked();
    o.ShowFiles = ShowFiles1->isChecked();
    o.ShowDirectories = ShowDirectories1->isChecked();
    o.ShareBasis = SizeBasis;
    // The older side's sums are of everything: against a filtered scan what
    // the filter hides would read as shrink.
    if (!Analysis.Filtered()) o.Baseline = Changes->Baseline();
    return o;
}

void TForm1::SetupColumns() {
    if (grd->ColCount() != kGridColumnCount) grd->SetPlain(kGridColumnCount, grd->RowCount() - 1);
    // The kept widths and order, once the grid has every column.
    if (!columnsApplied_) {
        columnsApplied_ = true;
        placement_->ApplySavedColumns();
    }
    for (TColumn c : {TColumn::ID, TColumn::BaseID, TColumn::ParentID, TColumn::Type, TColumn::Flags})
        grd->SetColWidths(ColumnIndex(c), 0);
    // The change columns only while a comparison is loaded and no filter is in force.
    const bool changes = Options().Baseline != nullptr;
    for (TColumn c : {TColumn::RealSizeChange, TColumn::AllocatedSizeChange, TColumn::UsedSizeChange}) {
        if (!changes) grd->SetColWidths(ColumnIndex(c), 0);
        else if (grd->ColWidths(ColumnIndex(c)) == 0)
            grd->SetColWidths(ColumnIndex(c), 100);
    }
    for (int c = 0; c < kGridColumnCount; ++c) grd->Model().SetHeader(c, kColumnCaptions[c]);
}

void TForm1::ShowListing(std::shared_ptr<const TListing> listing, bool keepColumn) {
    const int col = grd->Col();
    Changes->Left();
    grd->SetListing(&Analysis, listing);
    // Every new listing comes in its own order.
    grd->SetSortMark(-1, true);
    SetupColumns();
    setWindowTitle(Q(listing->Caption));
    // A listing of a volume that could not all be read says so.
    SetStatusText(listing->Status + ReadProblemsStatus(Analysis.ReadProblems) + HiddenFilesNote(*listing) +
                  (Analysis.SavedFacts() ? " \u2014 " + SavedScanNote(*Analysis.SavedFacts()) : std::string()));
    grd->scrollToTop();
    grd->SetCurrent(keepColumn ? col : 0, 1);
    TreemapListingShown();
    FileTypes->SetUnit(SizeUnit);
}

std::string TForm1::HiddenFilesNote(const TListing &listing) const {
    if (listing.Options.ShowFiles || listing.DirCount > 0 || History.empty()) return {};
    const std::int32_t id = History[static_cast<std::size_t>(HistoryTop)].ID;
    const std::int32_t row = id == 0 ? -1 : Analysis.IndexOfDirectory(id);
    if (row < 0) return {};
    const TDirTotals *dir = &Analysis.Dirs()[static_cast<std::size_t>(row)];
    // Without subfolders every file of the subtree lies in the folder itself.
    if (dir->Folders > 0 || dir->Files <= 0) return {};
    return " \u2014 the folder holds " + std::to_string(dir->Files) + (dir->Files == 1 ? " file" : " files") +
           " (\"Show Files\" reveals them)";
}

bool TForm1::ShowDirectory(std::int32_t id, const std::string &path) {
    if (Analysis.RootPath.empty()) {
        Beep();
        return true;
    }
    // The previous listing stays on screen while the new one is built.
    return RunBusy([&] {
        auto listing = std::make_shared<const TListing>(
            BuildDirectoryListing(Analysis, id, path, Options(), Analysis.Hooks.Pump));
        if (listing->Stopped) return false;
        ShowListing(std::move(listing), false);
        return true;
    });
}

void TForm1::ShowAllDirectories() {
    if (Analysis.RootPath.empty()) {
        Beep();
        return;
    }
    RunBusy([&] {
        auto listing = std::make_shared<const TListing>(BuildAllDirectoriesListing(Analysis, Options()));
        ShowListing(std::move(listing), true);
        return true;
    });
}

void TForm1::ShowCurrent() {
    if (History.empty()) {
        Beep();
        return;
    }
    ShowCurrentEntry();
}

bool TForm1::ShowCurrentEntry() {
    if (History.empty()) return true;
    const THistory current = History[static_cast<std::size_t>(HistoryTop)];
    if (current.Types) return ShowFileType(current.Extension);
    if (current.ID == TChangesView::kHistoryID) {
        if (Changes->Loaded()) {
            ShowChanges();
            return true;
        }
        // The comparison went with the scan it was made with.
        ResetHistory();
        return ShowCurrentEntry();
    }
    if (TDiscoverMenu::IsList(current.ID)) {
        ShowListing(Discover->Listing(current.ID, Options()), false);
        return true;
    }
    return ShowDirectory(current.ID, current.Path);
}

void TForm1::ResetHistory() {
    History.assign(1, THistory{0, Analysis.RootPath});
    HistoryTop = 0;
}

void TForm1::SetUnit(char unit) {
    if (Busy()) {
        // The group has already moved the tick: put it back.
        Beep();
        TickUnit();
        return;
    }
    SizeUnit = unit;
    ShowCurrent();
}

void TForm1::ViewToggled(QAction *toggle) {
    if (Busy()) {
        Beep();
        toggle->setChecked(!toggle->isChecked());
        return;
    }
    ShowCurrent();
}

void TForm1::TickUnit() {
    for (QAction *a : {Bytes1, KBytes1, MBytes1, GBytes1, Auto1})
        if (a->objectName().front().toLatin1() == SizeUnit) a->setChecked(true);
}

void TForm1::Bytes1Click() { SetUnit('B'); }
void TForm1::KBytes1Click() { SetUnit('K'); }
void TForm1::MBytes1Click() { SetUnit('M'); }
void TForm1::GBytes1Click() { SetUnit('G'); }
void TForm1::Auto1Click() { SetUnit('A'); }
void TForm1::IncludePath1Click() { ViewToggled(IncludePath1); }
void TForm1::ShowFiles1Click() { ViewToggled(ShowFiles1); }
void TForm1::ShowDirectories1Click() { ViewToggled(ShowDirectories1); }

void TForm1::Files1Click() {
    if (RefuseWhileBusy()) return;
    ResetHistory();
    ShowFiles1->setChecked(true);
    ShowDirectory(0, "");
}

void TForm1::Directories1Click() {
    if (RefuseWhileBusy()) return;
    ResetHistory();
    ShowAllDirectories();
}

void TForm1::Legend1Click() { AboutBox->exec(); }

void TForm1::Parent1Click() {
    if (RefuseWhileBusy()) return;
    GoBack();
}

void TForm1::GoBack() {
    if (HistoryTop <= 0 || History.empty()) return;
    --HistoryTop;
    ShowCurrentEntry();
}

template <class F> void TForm1::RunCommand(F &&command) {
    try {
        command();
    } catch (const std::exception &e) {
        ShowMessage(AppTitle(), e.what(), QMessageBox::Critical);
    }
}

// ---------------------------------------------------------------- treemap

void TForm1::Treemap1Click() {
    treemapPane_->SetShown(Treemap1->isChecked());
    if (Treemap1->isChecked()) TreemapListingShown();
}

void TForm1::TreemapListingShown() {
    const bool growth = GrowthColours1->isChecked() && Changes->Loaded() && !Analysis.Filtered();
    Treemap->SetGrowth(growth ? Changes->GrowthOf(Analysis, SizeBasis) : TTileGrowth{});
    if (!History.empty())
        treemapPane_->ShowListing(History[static_cast<std::size_t>(HistoryTop)].ID, SizeUnit, SizeBasis);
}

void TForm1::SizeBasisClick(TSizeBasis basis) {
    if (Busy()) {
        // The group has already moved the tick: put it back.
        Beep();
        QAction *const items[] = {RealBasis1, AllocatedBasis1, UsedBasis1}; // in the order of TSizeBasis
        items[static_cast<int>(SizeBasis)]->setChecked(true);
        return;
    }
    SizeBasis = basis;
    // The listing shown measures its shares anew; the treemap follows it.
    ShowCurrentEntry();
}

void TForm1::OpenTreemapDirectory(std::int32_t entry, std::int32_t file) {
    if (RefuseWhileBusy()) return;
    const TFileIDs *table = Analysis.FileIDs();
    if (!table || entry < 0 || entry >= table->Count()) return;
    // With files hidden the folder's listing would not show the file: its
    // folder's row is selected instead, or the nearest listed folder above.
    if (file >= 0 && !ShowFiles1->isChecked()) {
        for (std::int32_t k = entry, up = 0; k >= 0 && up < 4096; ++up) {
            if (treemapPane_->SelectRow(k)) return;
            const TFileID &e = table->Items[static_cast<std::size_t>(k)];
            if (e.ParentID == e.ID) break;
            k = table->FindIndex(static_cast<std::int32_t>(e.ParentID));
        }
        Beep();
        return;
    }
    const std::int64_t id = table->Items[static_cast<std::size_t>(entry)].ID;
    if (!History.empty() && History[static_cast<std::size_t>(HistoryTop)].ID == id) {
        if (file < 0 || !treemapPane_->SelectRow(file)) Beep();
        return;
    }
    // The file's row in its folder's listing is the current one.
    if (OpenDirectory(static_cast<std::int32_t>(id), EntryPath(entry)) && file >= 0) treemapPane_->SelectRow(file);
}

// ---------------------------------------------------------------- file types

void TForm1::CreateFileTypesPane() {
    typesDock_ = new QDockWidget("File Types", this);
    typesDock_->setObjectName("FileTypesDock");
    typesDock_->setFeatures(QDockWidget::NoDockWidgetFeatures);
    FileTypes = new TFileTypesPane(typesDock_);
    typesDock_->setWidget(FileTypes);
    addDockWidget(Qt::RightDockWidgetArea, typesDock_);
    typesDock_->hide();
    connect(FileTypes, &TFileTypesPane::TypeOpened, this, &TForm1::OpenFileType);
    connect(FileTypes, &TFileTypesPane::TypeSelected, this, &TForm1::HighlightFileType);
    // Each row in the colour the treemap shows its files in, once it has a picture.
    connect(Treemap, &TTreemapView::PictureReady, FileTypes, [this] {
        FileTypes->Model().SetColours([view = Treemap](const std::string &e) { return view->ExtensionColour(e); });
    });
}

void TForm1::HighlightFileType(std::int32_t type) {
    std::shared_ptr<const TFileTypesTable> table = FileTypes->Model().SharedTable();
    if (!table || type < 0 || !FileTypes1->isChecked()) {
        Treemap->SetHighlight({});
        return;
    }
    Treemap->SetHighlight([table = std::move(table), type](std::int32_t entry) {
        return entry >= 0 && static_cast<std::size_t>(entry) < table->TypeOfEntry.size() &&
               table->TypeOfEntry[static_cast<std::size_t>(entry)] == type;
    });
}

void TForm1::FileTypes1Click() {
    typesDock_->setVisible(FileTypes1->isChecked());
    if (!FileTypes1->isChecked()) HighlightFileType(-1);
    if (FileTypes1->isChecked() && !FileTypes->Table() && !FileTypes->Pending() && !Busy())
        FileTypes->Fill(&Analysis);
}

void TForm1::OpenFileType(std::int32_t type) {
    if (RefuseWhileBusy()) return;
    const TFileTypesTable *table = FileTypes->Table();
    if (!table || type < 0 || static_cast<std::size_t>(type) >= table->Types.size() || Analysis.RootPath.empty())
        return;
    ++HistoryTop;
    History.resize(static_cast<std::size_t>(HistoryTop) + 1);
    History.back() = THistory::OfType(Analysis.RootPath, table->Types[static_cast<std::size_t>(type)].Extension);
    ShowFileType(History.back().Extension);
}

bool TForm1::ShowFileType(const std::string &extension) {
    const TFileTypesTable *table = FileTypes->Table();
    TListingOptions options = Options();
    options.ShowFiles = true;
    auto listing = table && Analysis.ScanDone ? BuildFileTypeListing(Analysis, *table, extension, options) : nullptr;
    if (!listing) {
        Beep();
        return true;
    }
    ShowListing(std::move(listing), false);
    return true;
}

// ---------------------------------------------------------------- navigation

bool TForm1::RowPath(TColumn col, std::int32_t &id, std::string &path, int &row) {
    row = grd->Selection().top();
    // The header and the placeholder row have no entry: their text is named.
    if (!grd->Model().IdOf(col, row, id))
        throw std::runtime_error("'" + grd->Cells(ColumnIndex(col), row) + "' is not a valid integer value");
    const TFileIDs *table = Analysis.FileIDs();
    // A saved scan has no volume object: the lookup needs only the table.
    const std::int32_t k = table ? TNTFSVolume::IndexOfID(*table, static_cast<std::uint32_t>(id)) : -1;
    // Rows come from the file table, so this is an edited cell: nothing to act on.
    if (k < 0) {
        Beep();
        return false;
    }
    path = EntryPath(k);
    return true;
}

std::string TForm1::EntryPath(std::int32_t k) const {
    return Analysis.RootPath.substr(0, 2) + platform::ToUtf8(Analysis.FileIDs()->Path(k));
}

bool TForm1::OpenDirectory(std::int32_t id, const std::string &path) {
    ++HistoryTop;
    History.resize(static_cast<std::size_t>(HistoryTop) + 1);
    History.back() = THistory{id, path};
    return ShowDirectory(id, path);
}

void TForm1::grdDblClick() {
    if (RefuseWhileBusy()) return;
    // The Changes view's rows are paths of two scans, no listing's entries.
    if (grd->Model().Rows()) {
        Beep();
        return;
    }
    RunCommand([this] {
        std::int32_t id;
        std::string path;
        int row;
        if (!RowPath(TColumn::BaseID, id, path, row)) return;
        if (grd->Model().Kind(row) != TGridModel::TRowKind::Folder) {
            Beep();
            return;
        }
        OpenDirectory(id, path);
    });
}

void TForm1::OpenParentDirectory() {
    if (RefuseWhileBusy()) return;
    const TFileIDs *table = Analysis.FileIDs();
    std::int32_t k = -1, parent = -1;
    if (!History.empty() && table && Analysis.ScanDone) {
        const std::int32_t id = History[static_cast<std::size_t>(HistoryTop)].ID;
        // The volume-wide listing (ID 0) has nothing above it, nor has the root.
        k = id <= 0 ? -1 : TNTFSVolume::IndexOfID(*table, static_cast<std::uint32_t>(id));
        if (k >= 0 && table->Items[static_cast<std::size_t>(k)].ParentID != id)
            parent = TNTFSVolume::IndexOfID(
                *table, static_cast<std::uint32_t>(table->Items[static_cast<std::size_t>(k)].ParentID));
    }
    if (parent < 0) {
        Beep();
        return;
    }
    const TFileID &e = table->Items[static_cast<std::size_t>(parent)];
    OpenDirectory(static_cast<std::int32_t>(e.ID), EntryPath(parent));
}

void TForm1::CopyPaths() {
    const TListing *listing = grd->Model().Listing();
    if (!listing || !Analysis.FileIDs() || Analysis.Scanning) {
        Beep();
        return;
    }
    const QRect s = grd->Selection();
    std::string text;
    for (int row = std::max(s.top(), 1); row <= s.bottom(); ++row) {
        // A row of one of a file's names or streams copies that one's path.
        const std::string path = RowFullPath(Analysis, *listing, static_cast<std::size_t>(row - 1));
        if (path.empty()) continue;
        text.append(path);
        text.push_back('\n');
    }
    QGuiApplication::clipboard()->setText(Q(text));
}

bool TForm1::grdKeyDown(QKeyEvent *event) {
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && mods == Qt::NoModifier) grdDblClick();
    else if (key == Qt::Key_Backspace && mods == Qt::NoModifier)
        Parent1Click();
    else if (key == Qt::Key_Up && mods == Qt::AltModifier)
        OpenParentDirectory();
    else if (event->matches(QKeySequence::Copy))
        CopyPaths();
    else
        return false;
    return true;
}

void TForm1::grdHeaderClick(int col) {
    if (RefuseWhileBusy()) return;
    if (grd->Model().Rows()) {
        Changes->SortBy(col);
        return;
    }
    const std::shared_ptr<const TListing> &shown = grd->Model().SharedListing();
    if (!shown || col < 0 || col >= kGridColumnCount || Analysis.Scanning) return;
    const TColumn c = static_cast<TColumn>(col);
    const bool reversed = col == grd->SortColumn() && !sortReversed_;
    auto sorted = std::make_shared<const TListing>(SortedListing(Analysis, *shown, c, reversed));
    const int keepCol = grd->Col();
    grd->SetListing(&Analysis, std::move(sorted));
    sortReversed_ = reversed;
    // Numbers come largest first, texts from A on.
    grd->SetSortMark(col, IsTextColumn(c) == reversed);
    grd->scrollToTop();
    grd->SetCurrent(keepCol, 1);
}

QString TForm1::grdHint(int col, int row, const QRect &cell) const { return ListingCellHint(*grd, col, row, cell); }

void TForm1::grdClick() {
    const QRect s = grd->Selection();
    SetStatusText(grd->Cells(s.left(), s.top()));
}

void TForm1::grdMouseDown(Qt::MouseButton button, QPoint pos) {
    if (button != Qt::RightButton) return;
    const int row = pos.y() / (grd->DefaultRowHeight() + 1) + grd->TopRow() - 1;
    // Below the last row the grid refuses; the current row stays.
    if (!grd->SetRow(row)) grd->SetRow(grd->Row());
    grd->SetCol(ColumnIndex(TColumn::Name));
}

void TForm1::grdMouseUp(Qt::MouseButton button, QPoint pos) {
    if (button != Qt::RightButton) return;
    popup->popup(grd->mapToGlobal(pos + QPoint(grd->frameWidth(), grd->frameWidth())));
}

void TForm1::ShellOnRow(TColumn col, const char *verb) {
    if (RefuseWhileBusy()) return;
    RunCommand([&] {
        std::int32_t id;
        std::string path;
        int row;
        if (!RowPath(col, id, path, row)) return;
        if (Analysis.SavedFacts()) {
            Beep();
            SetStatusText("Not available for a saved scan: its volume is not here");
            return;
        }
        const bool dir = grd->Model().Kind(row) == TGridModel::TRowKind::Folder;
        ShellExecuteVerb(path, verb ? verb : dir ? "explore" : "open", this);
    });
}

void TForm1::mnuExplorerClick() { ShellOnRow(TColumn::BaseID, nullptr); }
void TForm1::mnuParentClick() { ShellOnRow(TColumn::ParentID, "explore"); }
void TForm1::mnuPropertiesClick() { ShellOnRow(TColumn::BaseID, "properties"); }

// ---------------------------------------------------------------- find

void TForm1::Find1Click() {
    FindDown = true;
    FindDialog1->Execute();
}

void TForm1::FindDialog1Find() {
    FindText = FindDialog1->FindText();
    FindDown = FindDialog1->Down();
    FindNextMatch();
}

void TForm1::FindNext1Click() { FindNextMatch(); }

void TForm1::FindNextMatch() {
    bool wrapped = false;
    const int found = FindGridRow(*grd, Q(FindText), FindDown, wrapped);
    if (found < 0) {
        Beep();
        // The beep goes unheard on many desktops.
        AddStatusNote("\"" + FindText + "\" not found");
        return;
    }
    grd->SetRow(found);
    grd->SetCol(ColumnIndex(TColumn::Name));
    if (wrapped) AddStatusNote(FindDown ? "search wrapped round to the top" : "search wrapped round to the bottom");
}

// ---------------------------------------------------------------- export

void TForm1::Export1Click() {
    if (Analysis.RootPath.empty() || !Analysis.ScanDone) return;
    if (RefuseWhileBusy()) return;
    QString fileName;
    if (!ExecuteSaveDialog || !ExecuteSaveDialog(fileName) || fileName.isEmpty()) return;
    RememberDialogFolder(fileName);
    RunCommand([&] { WriteExportFile(WithDefaultExtension(fileName)); });
}

// The older side is read beside the drive shown, which stays chosen; the
// view "Changes" goes above the listing shown.
void TForm1::CompareWith1Click() {
    if (Analysis.RootPath.empty() || !Analysis.ScanDone || RefuseWhileBusy()) return;
    QString fileName;
    if (!ExecuteCompareDialog || !ExecuteCompareDialog(fileName) || fileName.isEmpty()) return;
    RememberDialogFolder(fileName);
    TComparison comparison;
    if (!ReadOlderSide(fileName, comparison)) return;
    Changes->Load(std::move(comparison));
    GrowthColours1->setEnabled(true);
    if (History.empty()) ResetHistory();
    if (History[static_cast<std::size_t>(HistoryTop)].ID != TChangesView::kHistoryID) {
        ++HistoryTop;
        History.resize(static_cast<std::size_t>(HistoryTop) + 1);
        History.back() = THistory{TChangesView::kHistoryID, "Changes"};
    }
    ShowCurrentEntry();
}

bool TForm1::ReadOlderSide(const QString &fileName, TComparison &comparison) {
    const std::string older = QDir::toNativeSeparators(fileName).toStdString();
    const std::string before = statusBase_;
    const QString shown = sbText_->text();
    SetStatusText("Reading " + older + "\u2026");
    TCompareHooks hooks;
    hooks.Pump = [this] { return ProcessMessages(); };
    // The steps' captions as a scan's; the bar follows the older side's read.
    hooks.Progressed = [this](const TScanProgress &p) {
        if (p.Step != TScanStep::ReadStarted && p.Step != TScanStep::ReadDone) ShowScanProgress(p);
    };
    hooks.Percent = [this](double percent) {
        frm_Progress->progress->setValue(static_cast<int>(std::nearbyint(percent)));
    };
    // Commands are refused meanwhile; Cancel stops the read.
    ++busy_;
    scanCancelled_ = false;
    scanRunning_ = true;
    frm_Progress->setWindowTitle(Q("Reading " + older));
    frm_Progress->ResetProgressbar();
    frm_Progress->ShowOver(this);
    // One pass for the status text and the progress window to show.
    QCoreApplication::processEvents();
    std::string why;
    bool compared = false;
    try {
        compared = CompareWithSource(QFile::encodeName(fileName).toStdString(), Analysis, hooks, comparison, why);
    } catch (const std::exception &e) {
        why = e.what();
    }
    --busy_;
    scanRunning_ = false;
    scanCancelled_ = false;
    frm_Progress->hide();
    if (compared) return true;
    statusBase_ = before;
    sbText_->setText(shown);
    if (cancelRequested_) QTimer::singleShot(0, this, [this] { close(); });
    else if (why.empty())
        AddStatusNote("comparison cancelled");
    else
        ShowMessage(AppTitle(), fileName.toStdString() + ": " + why, QMessageBox::Warning);
    return false;
}

void TForm1::ShowChanges() {
    SetupColumns();
    Changes->Show(SizeUnit);
    setWindowTitle(Q(Changes->Caption()));
    SetStatusText(Changes->Status());
    TreemapListingShown();
    FileTypes->SetUnit(SizeUnit);
}

void TForm1::DropComparison() {
    if (!Changes->Loaded()) return;
    Changes->Clear();
    GrowthColours1->setChecked(false);
    GrowthColours1->setEnabled(false);
    Treemap->SetGrowth({});
}

void TForm1::GrowthColours1Click() {
    if (Busy()) {
        Beep();
        GrowthColours1->setChecked(!GrowthColours1->isChecked());
        return;
    }
    TreemapListingShown();
}

void TForm1::WriteExportFile(const QString &fileName) {
    const int lines = WriteGridExport(*grd, fileName);
    ShowMessage(AppTitle(),
                "Exported " + std::to_string(lines) + " lines to " + QDir::toNativeSeparators(fileName).toStdString());
}

// ---------------------------------------------------------------- settings

void TForm1::LoadSettings() {
    const TKeptView kept = placement_->Load();
    if (kept.Unit) {
        SizeUnit = kept.Unit;
        TickUnit();
    }
    if (!kept.TreemapSizes.isEmpty()) treemapPane_->SetSizes(kept.TreemapSizes);
    if (Treemap1->isChecked()) Treemap1Click();
    if (FileTypes1->isChecked()) FileTypes1Click();
}

void TForm1::SaveSettings() {
    // The listing's widths are the ones kept.
    Changes->Left();
    placement_->Save({SizeUnit, treemapPane_->Sizes()});
}

QString TForm1::DialogFolder() { return TWindowPlacement::DialogFolder(); }
void TForm1::RememberDialogFolder(const QString &file) { TWindowPlacement::RememberDialogFolder(file); }
void TForm1::ForgetSettings() { TWindowPlacement::Forget(); }
