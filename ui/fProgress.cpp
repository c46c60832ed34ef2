#include "fProgress.h"

#include "UiFonts.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>

namespace {

// No border icons: no system menu, minimise, maximise or close button.
constexpr Qt::WindowFlags kFlags = Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint;

} // namespace

Tfrm_Progress::Tfrm_Progress(QWidget *owner) : QWidget(owner, kFlags) {
    setObjectName("frm_Progress");
    setWindowTitle("frm_Progress");
    setFont(WindowsFont("MS Sans Serif"));
    // The bar at the top; the button below it.
    setFixedSize(243, 66);
    progress = new QProgressBar(this);
    progress->setObjectName("progress");
    progress->setGeometry(8, 8, 225, 17);
    progress->setRange(0, 100);
    progress->setValue(0);
    progress->setTextVisible(false);
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setGeometry(84, 33, 75, 25);
    connect(btnCancel, &QPushButton::clicked, this, &Tfrm_Progress::CancelClick);
}

void Tfrm_Progress::ResetProgressbar() { progress->setValue(0); }

void Tfrm_Progress::ShowOver(QWidget *owner) {
    if (owner) {
        QRect g = owner->frameGeometry();
        move(g.center() - QPoint(width() / 2, height() / 2));
    }
    show();
    // Escape reaches the window at once, also where a window manager would
    // leave the keyboard with the main window.
    raise();
    activateWindow();
    btnCancel->setFocus();
}

void Tfrm_Progress::mouseDoubleClickEvent(QMouseEvent *event) {
    FormDblClick();
    event->accept();
}

void Tfrm_Progress::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        emit CancelClick();
        return;
    }
    QWidget::keyPressEvent(event);
}

// A window manager that still offers a close button: closing cancels the
// scan, whose end hides the window.
void Tfrm_Progress::closeEvent(QCloseEvent *event) {
    event->ignore();
    emit CancelClick();
}

// The keyboard goes back to the main window.
void Tfrm_Progress::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    if (QWidget *owner = parentWidget(); owner && owner->isVisible()) owner->activateWindow();
}

// Hiding does not stop the scan; the next scan shows the window again.
void Tfrm_Progress::FormDblClick() { hide(); }
