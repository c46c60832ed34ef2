// The scan's progress window: a phase caption, a bar and a Cancel button.
#pragma once

#include <QProgressBar>
#include <QWidget>

class QPushButton;

class Tfrm_Progress final : public QWidget {
    Q_OBJECT
public:
    explicit Tfrm_Progress(QWidget *owner);

    QProgressBar *progress;
    QPushButton *btnCancel;

    void ResetProgressbar();
    // Shows the window centred over the owner; it takes the keyboard focus a
    // moment later.
    void ShowOver(QWidget *owner);

signals:
    // The user asked to stop the scan: the button, Escape or the window's close.
    void CancelClick();

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void FormDblClick();
    // The window had the keyboard: hidden, it gives it back.
    bool hadKeyboard_ = false;
};
