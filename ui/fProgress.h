// The scan's progress window: a phase caption and a bar.
#pragma once

#include <QProgressBar>
#include <QWidget>

class Tfrm_Progress final : public QWidget {
    Q_OBJECT
public:
    explicit Tfrm_Progress(QWidget *owner);

    QProgressBar *progress;

    void ResetProgressbar();
    // Shows the window centred over the owner, without taking the focus.
    void ShowOver(QWidget *owner);

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void FormDblClick();
};
