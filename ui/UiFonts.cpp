#include "UiFonts.h"

#include "platform/System.h"

#include <QFontDatabase>
#include <QStringList>

QFont ExactText(QFont font) {
    // Without shaping, scripts that need no shaping (Latin among them) get no
    // ligatures; the others are still shaped.
    font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::PreferNoShaping));
    font.setKerning(false);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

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
    return ExactText(f);
}

QFont GridFont() {
    // Drawn without smoothing: every text pixel is the pen's colour, the
    // attribute colours among them.
    QFont font = WindowsFont("Tahoma");
    font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::NoAntialias));
    return font;
}
