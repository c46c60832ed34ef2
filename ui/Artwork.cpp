/*
 * Paints the small pictures in code. The two 16-pixel pictures are built on the first call of
 * their accessor and shared from then on, while the window icon is painted anew, in three sizes,
 * on each call. Every picture starts from a cleared transparent pixmap.
 */
#include "Artwork.h"

#include <QPainter>
#include <QPainterPath>

namespace {

// A new QPixmap holds undefined pixels, so the fill is what makes the background transparent.
QPixmap Blank(int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    return pm;
}

QPixmap DrawFolder() {
    QPixmap pm = Blank(16);
    QPainter p(&pm);
    const QColor edge(150, 110, 20), back(222, 170, 40), front(250, 208, 80), shine(255, 236, 160);
    // Tab and back sheet.
    p.fillRect(1, 1, 6, 2, back);
    p.fillRect(1, 3, 14, 10, back);
    p.setPen(edge);
    p.drawLine(1, 1, 6, 1);
    p.drawLine(6, 1, 7, 2);
    p.drawLine(7, 2, 14, 2);
    // Front sheet, a little lower, so the folder looks open.
    p.fillRect(1, 5, 14, 8, front);
    p.setPen(shine);
    p.drawLine(2, 6, 13, 6);
    p.setPen(edge);
    // The outline of drawRect takes one pixel more than its width and height: here columns 0 to 15
    // and rows 2 to 13, around the sheets filled before.
    p.drawRect(0, 2, 15, 11);
    p.drawLine(1, 5, 14, 5);
    return pm;
}

QPixmap DrawDocument() {
    QPixmap pm = Blank(16);
    QPainter p(&pm);
    const QColor edge(96, 96, 96), paper(236, 236, 236), fold(190, 190, 190), lines(150, 150, 150);
    QPainterPath page;
    page.moveTo(2.5, 0.5);
    page.lineTo(9.5, 0.5);
    page.lineTo(13.5, 4.5);
    page.lineTo(13.5, 13.5);
    page.lineTo(2.5, 13.5);
    page.closeSubpath();
    p.fillPath(page, paper);
    p.setPen(edge);
    p.drawPath(page);
    // Folded corner.
    QPainterPath corner;
    corner.moveTo(9.5, 0.5);
    corner.lineTo(9.5, 4.5);
    corner.lineTo(13.5, 4.5);
    corner.closeSubpath();
    p.fillPath(corner, fold);
    p.drawPath(corner);
    p.setPen(lines);
    for (int y = 6; y <= 11; y += 2) p.drawLine(4, y, 11, y);
    return pm;
}

} // namespace

const QPixmap &FolderPixmap() {
    // QPixmap needs a QGuiApplication, so the first call must come after that exists.
    static const QPixmap pm = DrawFolder();
    return pm;
}

const QPixmap &DocumentPixmap() {
    static const QPixmap pm = DrawDocument();
    return pm;
}

QIcon AppIcon() {
    // A disk with bars of falling height: sizes, largest first.
    QIcon icon;
    for (int size : {16, 32, 64}) {
        QPixmap pm = Blank(size);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        const double u = size / 16.0;
        p.setPen(QPen(QColor(40, 60, 90), u * 0.8));
        p.setBrush(QColor(70, 110, 170));
        p.drawRoundedRect(QRectF(u * 0.5, u * 0.5, size - u, size - u), u * 2, u * 2);
        const QColor bars[] = {QColor(250, 200, 60), QColor(120, 200, 110), QColor(230, 230, 230)};
        const double heights[] = {11, 7, 4};
        for (int i = 0; i < 3; ++i) {
            // The bars share a foot at 13.5 units. At size 32 a unit is 2, so the first bar starts
            // at (5, 5) and is 6 wide and 22 high.
            QRectF bar(u * (2.5 + i * 4), u * (13.5 - heights[i]), u * 3, u * heights[i]);
            p.setPen(Qt::NoPen);
            p.setBrush(bars[i]);
            p.drawRect(bar);
        }
        icon.addPixmap(pm);
    }
    return icon;
}
