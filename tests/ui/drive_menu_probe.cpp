// Opens the main window as the program does without sources (offscreen) and
// reports its Drive menu to drives_test.py, which attaches and detaches loop
// devices meanwhile. Reads "added DEVICE" or "removed DEVICE" lines; answers
// each with "item CAPTION" (and " disabled") once the menu shows the change,
// or "timeout". The menu is open meanwhile.
#include "platform/drives/DriveTable.h"
#include "platform/drives/Udisks.h"
#include "ui/fVolarix.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QMenu>

#include <iostream>
#include <string>

namespace {

QAction *ItemOf(TForm1 &form, const QString &device) {
    for (QAction *a : form.mnuDrive->actions())
        if (a->statusTip().startsWith(device + ",")) return a;
    return nullptr;
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Volarix");
    platform::udisks::Install(false);
    platform::AddDiscovered(platform::discovery::Discover());
    TForm1 form;
    form.show();
    QCoreApplication::processEvents();
    std::cout << "ready" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        const bool added = line.rfind("added ", 0) == 0;
        const QString device = QString::fromStdString(line.substr(line.find(' ') + 1));
        // Open, as a user looking for the drive would: without udisks2 the
        // window looks for changes only then.
        form.mnuDrive->popup(form.mapToGlobal(QPoint(10, 10)));
        QDeadlineTimer deadline(15000);
        QAction *item = nullptr;
        while (!deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
            item = ItemOf(form, device);
            if (item && item->isEnabled() == added) break;
        }
        form.mnuDrive->hide();
        if (!item || item->isEnabled() != added) std::cout << "timeout" << std::endl;
        else
            std::cout << "item " << item->text().toStdString() << (added ? "" : " disabled") << std::endl;
    }
    return 0;
}
