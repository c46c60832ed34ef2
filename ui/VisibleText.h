// Names as the window shows them: every character on one line.
#pragma once

#include <QString>

// text with its control characters written as escapes, as the program's
// error lines write them: "\n", "\r", "\t", the other C0 characters, DEL and
// the C1 characters as "\xHH", and the line and paragraph separators as
// "\u2028" and "\u2029". The escapes need no font of their own (few fonts
// draw the control pictures U+2400 to U+2426). Other text stays as it is.
QString VisibleText(const QString &text);
