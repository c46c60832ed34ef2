/*
 * Sends message boxes and beeps to a replacement function when one is set, otherwise to Qt.
 */
#include "Messages.h"

#include <QApplication>

namespace {
// Built on first use, so it is ready even for a call made during static initialisation.
TMessageCatcher &Catcher() {
    static TMessageCatcher catcher;
    return catcher;
}
} // namespace

void ShowMessage(const std::string &caption, const std::string &text, QMessageBox::Icon icon) {
    if (Catcher().Box) {
        Catcher().Box(caption, text, icon);
        return;
    }
    QMessageBox box(icon, QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

void Beep() {
    if (Catcher().Beep) Catcher().Beep();
    else
        QApplication::beep();
}

void SetMessageCatcher(TMessageCatcher catcher) { Catcher() = std::move(catcher); }
