// Names as the window shows them: every character on one line.
#pragma once

#include <QString>

// text with its control characters drawn as symbols: C0 as U+2400..U+241F
// (a line feed as U+240A, a carriage return as U+240D), DEL as U+2421, the
// line breaks of Unicode (U+0085, U+2028, U+2029) as U+2424 and the other C1
// characters as U+FFFD. Other text stays as it is.
QString VisibleText(const QString &text);
