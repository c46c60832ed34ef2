// Pictures drawn in code: the two grid icons and the window icon.
#pragma once

#include <QIcon>
#include <QPixmap>

// 16 x 16 with a transparent background; the picture keeps to the top 14 rows
// so that it fits a 15-pixel row drawn one pixel down.
const QPixmap &FolderPixmap();
const QPixmap &DocumentPixmap();
QIcon AppIcon();
