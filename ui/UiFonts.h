#pragma once

#include <QFont>

// The Windows face the window was laid out with, or the closest installed
// sans-serif face, 11 pixels high.
QFont WindowsFont(const char *face, bool bold = false);
