// The Drive menu beyond the drives built at start: the machine's volumes
// attached or removed later, "Open Image..." with its recent sources, and
// image files dropped on the window.
#include "fVolarix.h"

#include "Messages.h"

#include "platform/drives/Discovery.h"
#ifdef VOLARIX_UDISKS
#include "platform/drives/Udisks.h"
#endif

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QSettings>
#include <QTimer>
#include <QUrl>

namespace {

constexpr int kRecentCount = 8;
// The recent sources' own group: other settings of the window live beside it.
const char kRecentGroup[] = "RecentSources";

QSettings Settings() { return QSettings(QSettings::UserScope, "Volarix", "Volarix"); }

QString Caption(const platform::Drive &d) {
    QString text = QString("%1: %2").arg(QChar(d.Letter), QString::fromStdString(d.Found.Label));
    return d.Gone ? text + " (removed)" : text;
}

void Remember(const QString &path) {
    QStringList recent = TForm1::RecentSources();
    recent.removeAll(path);
    recent.prepend(path);
    while (recent.size() > kRecentCount) recent.removeLast();
    QSettings settings = Settings();
    settings.beginGroup(kRecentGroup);
    settings.setValue("paths", recent);
}

} // namespace

// After the drives of start: the removable volumes and those attached later
// after a separator, then "Open Image..." and "Recent" after another.
void TForm1::CreateSourceItems() {
    laterSeparator_ = mnuDrive->addSeparator();
    for (const platform::Drive &d : platform::Drives())
        if (d.Discovered && d.Removable) AddDriveItem(d.Letter, nullptr);
    imageSeparator_ = mnuDrive->addSeparator();
    OpenImage1 = mnuDrive->addAction(QString::fromUtf8("Open &Image\u2026"));
    OpenImage1->setObjectName("OpenImage1");
    OpenImage1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(OpenImage1, &QAction::triggered, this, &TForm1::OpenImageClick);
    // A scan saved by the sqlite or ncdu export, opened as a drive of its own.
    QAction *openScan = mnuDrive->addAction(QString::fromUtf8("Open &Scan\u2026"));
    openScan->setObjectName("OpenScan1");
    connect(openScan, &QAction::triggered, this, [this] {
        const QString path = QFileDialog::getOpenFileName(
            this, "Open Scan", QString(),
            "Saved scans (*.sqlite *.db *.json *.json.gz *.ncdu *.gz);;All files (*)");
        if (!path.isEmpty()) OpenSourcePath(path);
    });
    mnuRecent = mnuDrive->addMenu("Recent");
    mnuRecent->setObjectName("mnuRecent");
    mnuRecent->setToolTipsVisible(true);
    connect(mnuRecent, &QMenu::aboutToShow, this, &TForm1::FillRecentMenu);
    setAcceptDrops(true);
    if (platform::discovery::Discovering()) WatchVolumes();
}

// The disk service's news when it answers; else a look once a second while
// the menu is open.
void TForm1::WatchVolumes() {
    auto *settle = new QTimer(this);
    settle->setSingleShot(true);
    settle->setInterval(300); // one look for a burst of news
    connect(settle, &QTimer::timeout, this, &TForm1::RefreshDriveMenu);
#ifdef VOLARIX_UDISKS
    auto *watcher = new platform::udisks::Watcher([settle] { settle->start(); }, this);
    if (watcher->Watch()) return;
#endif
    volumePoll_ = new QTimer(this);
    volumePoll_->setInterval(1000);
    connect(volumePoll_, &QTimer::timeout, this, &TForm1::RefreshDriveMenu);
    connect(mnuDrive, &QMenu::aboutToShow, this, [this] {
        RefreshDriveMenu();
        volumePoll_->start();
    });
    connect(mnuDrive, &QMenu::aboutToHide, volumePoll_, &QTimer::stop);
}

void TForm1::RefreshDriveMenu() {
    if (platform::discovery::Discovering()) platform::UpdateDiscovered(platform::discovery::Discover());
    for (const platform::Drive &d : platform::Drives()) {
        auto *item = findChild<QAction *>(QString("DRIVE_%1").arg(QChar(d.Letter)));
        if (!item) item = AddDriveItem(d.Letter, imageSeparator_);
        if (!d.Discovered) continue;
        item->setText(Caption(d));
        item->setEnabled(!d.Gone);
        const QString tip = QString::fromStdString(platform::discovery::Describe(d.Found));
        item->setToolTip(tip);
        item->setStatusTip(tip);
    }
}

bool TForm1::OpenSourcePath(const QString &path) {
    if (RefuseWhileBusy()) return false;
    std::string why;
    const std::vector<char> letters = platform::AddSource(QFile::encodeName(path).toStdString(), 0, &why);
    if (letters.empty()) {
        Beep();
        SetStatusText("*ERROR* \u2014 " + why);
        ShowMessage(QApplication::applicationName().toStdString(), path.toStdString() + ": " + why,
                    QMessageBox::Warning);
        return false;
    }
    Remember(path);
    for (char letter : letters) AddDriveItem(letter, imageSeparator_);
    ChooseDrive(letters.front());
    return true;
}

QStringList TForm1::RecentSources() {
    QSettings settings = Settings();
    settings.beginGroup(kRecentGroup);
    return settings.value("paths").toStringList();
}

void TForm1::OpenImageClick() {
    const QString path = QFileDialog::getOpenFileName(
        this, "Open Image", QString(),
        "NTFS images (*.img *.raw *.dd *.bin *.ntfs *.E01 *.vhd *.vhdx *.vmdk *.qcow2 *.000 *.001 *.aa);;"
        "All files (*)");
    if (!path.isEmpty()) OpenSourcePath(path);
}

void TForm1::FillRecentMenu() {
    mnuRecent->clear();
    for (const QString &path : RecentSources()) {
        QAction *item = mnuRecent->addAction(path);
        item->setToolTip(path);
        // A source gone since stays listed, greyed out.
        item->setEnabled(QFileInfo::exists(path));
        connect(item, &QAction::triggered, this, [this, path] { OpenSourcePath(path); });
    }
    if (mnuRecent->isEmpty()) mnuRecent->addAction("(none)")->setEnabled(false);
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
