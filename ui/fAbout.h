// The legend: what the text colours of the grid mean.
#pragma once

#include <QDialog>

class QPushButton;

class TAboutBox final : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget *owner);
    QPushButton *OKButton;

protected:
    void showEvent(QShowEvent *event) override;
};

// The attribute bits that colour a grid row, in the order they are tested.
struct TAttributeColour {
    unsigned Bit;
    const char *Label;
    unsigned char R, G, B;
};
extern const TAttributeColour kAttributeColours[5];
