// The export file: header of all captions, then seven fields a data row.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

// Reads the grid as the export sees it: column count, row count, cell text.
struct TGridText {
    int ColumnCount = 0;
    int RowCount = 0;
    std::function<std::string(int col, int row)> Cell;
    // When set, used instead of Cell: appends the cell's text to out, so a
    // large export does not make a string per cell.
    std::function<void(int col, int row, std::string &out)> AppendCell;
    // When set, appends a data row's whole line (its seven fields, no line
    // end): one call a row instead of seven.
    std::function<void(int row, std::string &out)> AppendDataLine;
    // When set, appends the lines of rows [from, to), each ended by "\r\n".
    std::function<void(int from, int to, std::string &out)> AppendDataLines;
    // The line functions only read shared state: lines may be made on a second core.
    bool LinesIndependent = false;
};

class TVolumeAnalysis;
struct TListing;
// The grid a listing fills: row 0 the captions, rows 1.. the listing's rows.
// Both must outlive the result.
TGridText GridOf(const TVolumeAnalysis &analysis, const TListing &listing);

// Writes the export to an open stream; false with errno set on a write error.
bool WriteExport(std::FILE *out, const TGridText &grid);
