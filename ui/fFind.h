// The modeless find dialog: a text, Up or Down, Find Next and Cancel.
#pragma once

#include <QDialog>

#include <string>

class QLineEdit;
class QPushButton;
class QRadioButton;

class TFindDialog final : public QDialog {
    Q_OBJECT
public:
    explicit TFindDialog(QWidget *owner);

    QLineEdit *FindEdit;
    QRadioButton *UpButton, *DownButton;
    QPushButton *FindNextButton, *CancelButton;

    std::string FindText() const;
    bool Down() const;
    // Opens the dialog with Down chosen, or brings an open one to the front
    // as it is.
    void Execute();

signals:
    void Find();
};
