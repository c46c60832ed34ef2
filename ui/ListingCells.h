// How the main window's grid draws a listing's cells: the selection and
// attribute colours, the Share bar, the folder and file icons, numbers and
// captions cut with "…" where they do not fit.
#pragma once

#include "Grid.h"

#include <QRect>
#include <QString>

class QPainter;

void DrawListingCell(const TStringGrid &grid, QPainter &canvas, int col, int row, const QRect &cell,
                     TGridDrawState state);
// The whole text of a cell that is drawn cut; empty when it fits.
QString ListingCellHint(const TStringGrid &grid, int col, int row, const QRect &cell);
