// The export file: header of all captions, then seven fields a data row.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

// What the export reads from a grid: the captions of row 0 and the lines of
// the data rows, made by AppendExportLine.
struct TGridText {
    int ColumnCount = 0;
    int RowCount = 0;
    // Appends the caption of column col.
    std::function<void(int col, std::string &out)> AppendCaption;
    // Appends the lines of rows [from, to), each ended by "\r\n".
    std::function<void(int from, int to, std::string &out)> AppendDataLines;
    // The lines only read state nothing changes meanwhile: they may be made
    // on a second core.
    bool LinesIndependent = false;
};

class TVolumeAnalysis;
struct TListing;
// The grid a listing fills: row 0 the captions, rows 1.. the listing's rows.
// Both must outlive the result.
TGridText GridOf(const TVolumeAnalysis &analysis, const TListing &listing);

// Writes the export to an open stream; false with errno set on a write error.
bool WriteExport(std::FILE *out, const TGridText &grid);
