#include "UiFonts.h"

#include <QStringList>

QFont WindowsFont(const char *face, bool bold) {
    QFont f;
    f.setFamilies(QStringList{QString::fromLatin1(face), "Tahoma", "Verdana", "DejaVu Sans", "Liberation Sans", "Arial",
                              "Sans Serif"});
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(11);
    f.setBold(bold);
    return f;
}
