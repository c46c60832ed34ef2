#include "DriveMenu.h"

#include "platform/drives/Discovery.h"
#include "platform/drives/DriveTable.h"
#include "platform/sources/ShadowCopies.h"
#include "platform/standin/winapi.h"
#include "volume/VolumeUtils.h"
#ifdef VOLARIX_UDISKS
#include "platform/drives/Udisks.h"
#endif

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QSettings>
#include <QTimer>

namespace {

constexpr int kRecentCount = 8;
// The recent sources' own group: other settings of the window live beside it.
const char kRecentGroup[] = "RecentSources";

QSettings Settings() { return QSettings(QSettings::UserScope, "Volarix", "Volarix"); }

QString Q(const std::string &s) { return QString::fromStdString(s); }

QString Caption(const platform::Drive &d) {
    QString text = QString("%1: %2").arg(QChar(d.Letter), Q(d.Found.Label));
    return d.Gone ? text + " (removed)" : text;
}

// The drive item's mark for a drive that cannot be scanned.
QString ProblemMark(const std::string &problem) {
    return problem.rfind("not an NTFS volume", 0) == 0 ? " (not NTFS)" : " (cannot be scanned)";
}

} // namespace

TDriveMenu::TDriveMenu(QMenu *menu, QWidget *window) : QObject(window), menu_(menu), window_(window) {
    AddStartDrives();
    AddSourceItems();
}

// The fixed drives there are at start, a shadow copy's item after its volume's.
void TDriveMenu::AddStartDrives() {
    const win::DWORD mask = win::GetLogicalDrives();
    std::vector<platform::Drive> drives;
    for (int i = 0; i < 26; ++i) {
        const char letter = static_cast<char>('A' + i);
        if (!(mask & (1u << i)) || GetDriveTypeEx(std::string(1, letter) + ":\\") != 3) continue;
        platform::Drive d;
        d.Letter = letter;
        if (auto known = platform::FindDrive(letter)) d = *known;
        drives.push_back(d);
    }
    for (const platform::Drive &volume : drives) {
        if (volume.ShadowOf) continue;
        AddItem(volume.Letter, nullptr);
        for (const platform::Drive &store : drives)
            if (store.ShadowOf == volume.Letter) AddItem(store.Letter, nullptr);
    }
}

// After the drives of start: the removable volumes and those attached later
// after a separator, then "Open Image...", "Open Scan..." and "Recent" after
// another.
void TDriveMenu::AddSourceItems() {
    laterSeparator_ = menu_->addSeparator();
    for (const platform::Drive &d : platform::Drives())
        if (d.Discovered && d.Removable) AddItem(d.Letter, nullptr);
    imageSeparator_ = menu_->addSeparator();
    QAction *openImage = menu_->addAction(QString::fromUtf8("Open &Image\u2026"));
    openImage->setObjectName("OpenImage1");
    openImage->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(openImage, &QAction::triggered, this, &TDriveMenu::OpenImageClick);
    // A scan saved by the sqlite or ncdu export, opened as a drive of its own.
    QAction *openScan = menu_->addAction(QString::fromUtf8("Open &Scan\u2026"));
    openScan->setObjectName("OpenScan1");
    connect(openScan, &QAction::triggered, this, [this] {
        const QString path =
            QFileDialog::getOpenFileName(window_, "Open Scan", QString(),
                                         "Saved scans (*.sqlite *.db *.json *.json.gz *.ncdu *.gz);;All files (*)");
        if (!path.isEmpty()) emit SourceChosen(path);
    });
    recent_ = menu_->addMenu("Recent");
    recent_->setObjectName("mnuRecent");
    recent_->setToolTipsVisible(true);
    connect(recent_, &QMenu::aboutToShow, this, &TDriveMenu::FillRecentMenu);
    if (platform::discovery::Discovering()) WatchVolumes();
}

QAction *TDriveMenu::AddItem(char letter, QAction *before) {
    const std::string root = std::string(1, letter) + ":\\";
    const auto drive = platform::FindDrive(letter);
    QString caption = QString("%1: %2").arg(QChar(letter), Q(GetVolumeLabel(root)));
    // Captions can repeat (same label, no label): the source tells drives apart.
    QString source =
        drive && drive->Discovered ? Q(platform::discovery::Describe(drive->Found)) : Q(GetDriveSource(root));
    if (drive && drive->ShadowOf) {
        // Its volume's letter and the store's creation time (UTC, as --shadow list gives it).
        const std::string made = platform::sources::ShadowTimeText(drive->ShadowCreated);
        caption = QString("%1: %2 @ %3").arg(QChar(drive->ShadowOf), Q(GetVolumeLabel(root)), Q(made.substr(0, 16)));
        source += QString(", shadow copy %1, made %2 UTC").arg(drive->Shadow).arg(Q(made));
    }
    auto *item = new QAction(caption, window_);
    item->setObjectName(QString("DRIVE_%1").arg(QChar(letter)));
    item->setToolTip(source);
    item->setStatusTip(source);
    item->setData(caption); // the caption without a problem's mark
    connect(item, &QAction::triggered, this, [this, letter] { emit DriveChosen(letter); });
    menu_->insertAction(before, item);
    items_[letter] = item;
    // A machine's volume is not opened before it is chosen (that may ask for
    // a password): only its file system can mark it.
    if (!drive || !drive->Discovered || !platform::discovery::IsNtfs(drive->Found.FileSystem))
        MarkDrive(letter, platform::DescribeProblem(letter));
    return item;
}

void TDriveMenu::AddDrives(const std::vector<char> &letters) {
    for (char letter : letters) AddItem(letter, imageSeparator_);
}

void TDriveMenu::MarkDrive(char letter, const std::string &problem) {
    const auto found = items_.find(letter);
    if (found == items_.end() || problem.empty()) return;
    QAction *item = found->second;
    const std::string root = std::string(1, letter) + ":\\";
    item->setText(item->data().toString() + ProblemMark(problem));
    const QString tip = Q(GetDriveSource(root) + ": " + problem);
    item->setToolTip(tip);
    item->setStatusTip(tip);
}

// The disk service's news when it answers; else a look once a second while
// the menu is open.
void TDriveMenu::WatchVolumes() {
    auto *settle = new QTimer(this);
    settle->setSingleShot(true);
    settle->setInterval(300); // one look for a burst of news
    connect(settle, &QTimer::timeout, this, &TDriveMenu::Refresh);
#ifdef VOLARIX_UDISKS
    auto *watcher = new platform::udisks::Watcher([settle] { settle->start(); }, this);
    if (watcher->Watch()) return;
#endif
    volumePoll_ = new QTimer(this);
    volumePoll_->setInterval(1000);
    connect(volumePoll_, &QTimer::timeout, this, &TDriveMenu::Refresh);
    connect(menu_, &QMenu::aboutToShow, this, [this] {
        Refresh();
        volumePoll_->start();
    });
    connect(menu_, &QMenu::aboutToHide, volumePoll_, &QTimer::stop);
}

void TDriveMenu::Refresh() {
    if (platform::discovery::Discovering()) platform::UpdateDiscovered(platform::discovery::Discover());
    for (const platform::Drive &d : platform::Drives()) {
        const auto found = items_.find(d.Letter);
        QAction *item = found != items_.end() ? found->second : AddItem(d.Letter, imageSeparator_);
        if (!d.Discovered) continue;
        item->setText(Caption(d));
        item->setEnabled(!d.Gone);
        const QString tip = Q(platform::discovery::Describe(d.Found));
        item->setToolTip(tip);
        item->setStatusTip(tip);
    }
}

QStringList TDriveMenu::RecentSources() {
    QSettings settings = Settings();
    settings.beginGroup(kRecentGroup);
    return settings.value("paths").toStringList();
}

void TDriveMenu::RememberSource(const QString &path) {
    QStringList recent = RecentSources();
    recent.removeAll(path);
    recent.prepend(path);
    while (recent.size() > kRecentCount) recent.removeLast();
    QSettings settings = Settings();
    settings.beginGroup(kRecentGroup);
    settings.setValue("paths", recent);
}

void TDriveMenu::OpenImageClick() {
    const QString path = QFileDialog::getOpenFileName(
        window_, "Open Image", QString(),
        "NTFS images (*.img *.raw *.dd *.bin *.ntfs *.E01 *.vhd *.vhdx *.vmdk *.qcow2 *.000 *.001 *.aa);;"
        "All files (*)");
    if (!path.isEmpty()) emit SourceChosen(path);
}

void TDriveMenu::FillRecentMenu() {
    recent_->clear();
    for (const QString &path : RecentSources()) {
        QAction *item = recent_->addAction(path);
        item->setToolTip(path);
        // A source gone since stays listed, greyed out.
        item->setEnabled(QFileInfo::exists(path));
        connect(item, &QAction::triggered, this, [this, path] { emit SourceChosen(path); });
    }
    if (recent_->isEmpty()) recent_->addAction("(none)")->setEnabled(false);
}

std::string SourceProblemsText(const std::vector<platform::SourceProblem> &problems) {
    std::string leftOut, unscannable;
    for (const platform::SourceProblem &p : problems) {
        if (p.Letter) unscannable += std::string(1, p.Letter) + ": " + p.Source + ": " + p.Reason + "\n";
        else
            leftOut += p.Source + ": " + p.Reason + "\n";
    }
    std::string text;
    if (!leftOut.empty()) text += "Left out of the Drive menu:\n" + leftOut;
    if (!unscannable.empty()) {
        if (!text.empty()) text += '\n';
        text += "Drives that cannot be scanned:\n";
        text += unscannable;
    }
    if (!text.empty()) text.pop_back();
    return text;
}
