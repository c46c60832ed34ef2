#include "fProgress.h"

#include "UiFonts.h"

#include <QMouseEvent>

Tfrm_Progress::Tfrm_Progress(QWidget *owner)
    : QWidget(owner, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName("frm_Progress");
    setWindowTitle("frm_Progress");
    setFont(WindowsFont("MS Sans Serif"));
    setFixedSize(243, 35);
    setAttribute(Qt::WA_ShowWithoutActivating);
    progress = new QProgressBar(this);
    progress->setObjectName("progress");
    progress->setGeometry(8, 8, 225, 17);
    progress->setRange(0, 100);
    progress->setValue(0);
    progress->setTextVisible(false);
}

void Tfrm_Progress::ResetProgressbar() { progress->setValue(0); }

void Tfrm_Progress::ShowOver(QWidget *owner) {
    if (owner) {
        QRect g = owner->frameGeometry();
        move(g.center() - QPoint(width() / 2, height() / 2));
    }
    show();
}

void Tfrm_Progress::mouseDoubleClickEvent(QMouseEvent *event) {
    FormDblClick();
    event->accept();
}

// Hiding does not stop the scan; the next scan shows the window again.
void Tfrm_Progress::FormDblClick() { hide(); }
