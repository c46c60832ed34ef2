/*
 * Builds the legend as a small modal dialog of fixed size: a bevelled panel with a coloured square
 * and a bold label for each entry of kAttributeColours, and an OK button below. The panel and the
 * squares paint themselves from the palette and the table's colours. The dialog centres itself
 * whenever it is shown.
 */
#include "fAbout.h"

#include "UiFonts.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

const TAttributeColour kAttributeColours[5] = {
    {0x800, "compressed", 0, 0, 255}, {0x4000, "encrypted", 0, 128, 0},    {0x2, "hidden", 192, 192, 192},
    {0x4, "system", 128, 0, 128},     {0x400, "reparse point", 255, 0, 0},
};

namespace {

// Lowered outer and raised inner bevel.
class TBevelPanel final : public QFrame {
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        const QColor light = palette().color(QPalette::Light), dark = palette().color(QPalette::Dark);
        // The bottom and right lines come second, so the two corners they share with the first
        // pair take the bottomRight colour.
        auto bevel = [&](QRect r, const QColor &topLeft, const QColor &bottomRight) {
            p.setPen(topLeft);
            p.drawLine(r.topLeft(), r.topRight());
            p.drawLine(r.topLeft(), r.bottomLeft());
            p.setPen(bottomRight);
            p.drawLine(r.bottomLeft(), r.bottomRight());
            p.drawLine(r.topRight(), r.bottomRight());
        };
        bevel(rect(), dark, light);
        // One pixel further in, so the second ring lies directly inside the first.
        bevel(rect().adjusted(1, 1, -1, -1), light, dark);
    }
};

class TSquare final : public QWidget {
public:
    TSquare(QWidget *parent, QColor colour) : QWidget(parent), colour_(colour) {}

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.fillRect(rect(), colour_);
        p.setPen(Qt::black);
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }

private:
    QColor colour_;
};

} // namespace

TAboutBox::TAboutBox(QWidget *owner) : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName("AboutBox");
    setWindowTitle("Legend");
    setFont(WindowsFont("MS Sans Serif"));
    setFixedSize(164, 214);
    setModal(true);

    auto *panel = new TBevelPanel(this);
    panel->setObjectName("Panel1");
    panel->setGeometry(9, 8, 147, 145);
    // Rows are 23 pixels apart: the fifth square spans 108 to 124 in a panel 145 high. A sixth
    // would start at 131 and be cut off, so a longer table needs a taller panel as well as a new
    // loop bound.
    for (int i = 0; i < 5; ++i) {
        const TAttributeColour &a = kAttributeColours[i];
        auto *square = new TSquare(panel, QColor(a.R, a.G, a.B));
        square->setGeometry(16, 16 + 23 * i, 17, 17);
        auto *label = new QLabel(QString::fromLatin1(a.Label), panel);
        label->setFont(WindowsFont("MS Sans Serif", true));
        label->move(47, 18 + 23 * i);
        // No layout sizes these labels; the size is taken after the bold font is set, or the text
        // could be clipped.
        label->adjustSize();
    }
    OKButton = new QPushButton("OK", this);
    OKButton->setObjectName("OKButton");
    OKButton->setGeometry(49, 173, 75, 25);
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
}

void TAboutBox::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    // Centred on the screen, not over the main window.
    if (QScreen *s = screen()) {
        // The frame is centred rather than the client area, because move places the frame's top
        // left corner.
        QRect frame = frameGeometry();
        frame.moveCenter(s->availableGeometry().center());
        move(frame.topLeft());
    }
}
