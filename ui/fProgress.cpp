#include "fProgress.h"

#include "UiFonts.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

namespace {

// No border icons: no system menu, minimise, maximise or close button.
constexpr Qt::WindowFlags kFlags = Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
constexpr int kFocusDelayMs = 150;

} // namespace

Tfrm_Progress::Tfrm_Progress(QWidget *owner) : QWidget(owner, kFlags) {
    setObjectName("frm_Progress");
    setWindowTitle("frm_Progress");
    setFont(WindowsFont("MS Sans Serif"));
    // The bar at the top; the button below it.
    setFixedSize(243, 66);
    setAttribute(Qt::WA_ShowWithoutActivating);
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
    // The keyboard comes once the window has had time to appear: Escape then
    // reaches it at once, also where a window manager would leave the keyboard
    // with the main window. A scan over before that never takes it (a window
    // manager handing the focus to a window already gone again would leave
    // the keys with it).
    QTimer::singleShot(kFocusDelayMs, this, [this] {
        if (!isVisible()) return;
        activateWindow();
        btnCancel->setFocus();
    });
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
    if (QWidget *owner = parentWidget(); hadKeyboard_ && owner && owner->isVisible()) owner->activateWindow();
    hadKeyboard_ = false;
}

void Tfrm_Progress::changeEvent(QEvent *event) {
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) hadKeyboard_ = true;
    QWidget::changeEvent(event);
}

// Hiding does not stop the scan; the next scan shows the window again.
void Tfrm_Progress::FormDblClick() { hide(); }
