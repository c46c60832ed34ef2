#include "VisibleText.h"

namespace {

char16_t Symbol(char16_t c) {
    if (c < 0x20) return static_cast<char16_t>(0x2400 + c);
    if (c == 0x7F) return 0x2421;
    if (c == 0x85 || c == 0x2028 || c == 0x2029) return 0x2424;
    if (c >= 0x80 && c < 0xA0) return 0xFFFD;
    return c;
}

} // namespace

QString VisibleText(const QString &text) {
    QString shown = text;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const char16_t c = shown[i].unicode();
        if (const char16_t s = Symbol(c); s != c) shown[i] = QChar(s);
    }
    return shown;
}
