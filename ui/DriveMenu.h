// The Drive menu: an item per drive (the sources of the command line, their
// shadow copies, the machine's volumes), the volumes attached or removed
// while the window runs, "Open Image..." and "Recent". A chosen item is
// reported; scanning it is its owner's work.
#pragma once

#include "platform/drives/DriveTable.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QTimer;
class QWidget;

// The text of the box that names the sources given at start that are left
// out of the menu or cannot be scanned; empty when there are none.
std::string SourceProblemsText(const std::vector<platform::SourceProblem> &problems);

class TDriveMenu final : public QObject {
    Q_OBJECT
public:
    // Fills menu with the drives there are now; window parents the dialogs.
    TDriveMenu(QMenu *menu, QWidget *window);

    // Items for drives added since (an image opened), before "Open Image...".
    void AddDrives(const std::vector<char> &letters);
    // Marks a drive's item that cannot be scanned, so the menu tells before a click.
    void MarkDrive(char letter, const std::string &problem);
    // The machine's volumes attached or removed since: new ones after a
    // separator, removed ones greyed out with "(removed)".
    void Refresh();

    // Up to 8 sources opened lately, newest first (QSettings).
    static QStringList RecentSources();
    static void RememberSource(const QString &path);

signals:
    void DriveChosen(char letter);
    // "Open Image..." or a "Recent" item.
    void SourceChosen(const QString &path);

private:
    void AddStartDrives();
    void AddSourceItems();
    // One drive's item, before `before` (appended when null).
    QAction *AddItem(char letter, QAction *before);
    void WatchVolumes();
    void OpenImageClick();
    void FillRecentMenu();

    QMenu *menu_;
    QWidget *window_;
    std::map<char, QAction *> items_;
    QAction *laterSeparator_ = nullptr; // before the volumes attached after start
    QAction *imageSeparator_ = nullptr; // before "Open Image..." and "Recent"
    QMenu *recent_ = nullptr;
    QTimer *volumePoll_ = nullptr;
};
