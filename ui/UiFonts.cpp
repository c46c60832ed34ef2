#include "UiFonts.h"

#include "platform/System.h"

#include <QFontDatabase>
#include <QStringList>

QFont WindowsFont(const char *face, bool bold) {
    // Tahoma's metrics decide what fits the grid's columns: its files are
    // made known once, before the first font is chosen.
    static const bool loaded = [] {
        for (const std::string &file : platform::LayoutFontFiles())
            QFontDatabase::addApplicationFont(QString::fromStdString(file));
        return true;
    }();
    (void)loaded;
    QFont f;
    f.setFamilies(QStringList{QString::fromLatin1(face), "Tahoma", "Verdana", "DejaVu Sans", "Liberation Sans", "Arial",
                              "Sans Serif"});
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(11);
    f.setBold(bold);
    return f;
}
