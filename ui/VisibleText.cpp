/*
 * Makes a text fit on one line by replacing its control characters: VisibleText finds them with
 * IsControl and lets AppendEscape write the escapes.
 */
#include "VisibleText.h"

namespace {

bool IsControl(char16_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029; }

void AppendEscape(char16_t c, QString &out) {
    switch (c) {
    case u'\n': out += QLatin1String("\\n"); return;
    case u'\r': out += QLatin1String("\\r"); return;
    case u'\t': out += QLatin1String("\\t"); return;
    default: break;
    }
    const bool wide = c > 0xFF;
    out += QLatin1String(wide ? "\\u" : "\\x");
    // The padding keeps the length fixed: U+0007 becomes \x07 and U+0085 \x85, while U+2028 takes
    // four digits.
    out += QString::number(static_cast<unsigned>(c), 16).toUpper().rightJustified(wide ? 4 : 2, QChar('0'));
}

} // namespace

QString VisibleText(const QString &text) {
    qsizetype i = 0;
    while (i < text.size() && !IsControl(text[i].unicode())) ++i;
    // Text without control characters, empty text included, is returned as it came.
    if (i == text.size()) return text;
    QString shown = text.left(i);
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (IsControl(c)) AppendEscape(c, shown);
        else
            shown += text[i];
    }
    return shown;
}
