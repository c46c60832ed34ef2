#include "BackButton.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QMouseEvent>

TBackButton::TBackButton(std::function<void()> back, QObject *parent) : QObject(parent), back_(std::move(back)) {
    qApp->installEventFilter(this);
}

bool TBackButton::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() != QEvent::MouseButtonRelease) return QObject::eventFilter(watched, event);
    auto *mouse = static_cast<QMouseEvent *>(event);
    // The first extra button; the second passes.
    if (mouse->button() != Qt::BackButton) return false;
    // Message boxes and the save dialog keep the button to themselves, as
    // they would on a desktop that runs their loops.
    if (QWidget *modal = QApplication::activeModalWidget();
        modal && (qobject_cast<QMessageBox *>(modal) || qobject_cast<QFileDialog *>(modal)))
        return false;
    mouse->accept();
    back_();
    return true;
}
