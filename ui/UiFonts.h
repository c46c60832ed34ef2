#pragma once

#include <QFont>

// The Windows face the window was laid out with, or the closest installed
// sans-serif face, 11 pixels high; drawn as ExactText draws.
QFont WindowsFont(const char *face, bool bold = false);
// The grid's face: Tahoma's metrics, every text pixel in the pen's colour.
QFont GridFont();
// Text drawn glyph for glyph as stored: no ligatures or kerning, and glyphs
// placed at the advance widths they are drawn with (hinted), so no gap opens
// after a glyph whose outline is narrower than its unhinted advance.
QFont ExactText(QFont font);
