// Tools > Export and Find: the rows of the grid as shown, written to a file
// in the export format, and searched by name.
#pragma once

#include <QString>

class TStringGrid;

// Writes the grid's rows, edits included, to fileName; returns the lines
// written (the header among them). A file that cannot be written throws
// std::runtime_error naming it and the error; a regular file cut short is
// removed.
int WriteGridExport(const TStringGrid &grid, const QString &fileName);
// The name the save dialog gives, with ".txt" when typed without an extension.
QString WithDefaultExtension(const QString &name);

// The next row from current in the search's direction whose Name cell holds
// text (regardless of case), then from the other end round to current
// itself (wrapped); -1 when none does.
int FindGridRow(const TStringGrid &grid, const QString &text, bool down, bool &wrapped);
