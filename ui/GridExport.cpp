/*
 * Writes the grid's listing to a text file, completes a typed file name and searches the Name
 * column. The export describes the grid to WriteExport as a TGridText: two counts plus callbacks
 * that fetch captions and data lines from the model. The functions share no state; in both the
 * export and the search, grid row 0 is the header and data starts at row 1.
 */
#include "GridExport.h"

#include "Grid.h"

#include "analysis/Export.h"
#include "platform/System.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string IoError(const char *what, const std::string &file, int error) {
    return std::string(what) + " " + file + ": " + std::strerror(error) + " (I/O error " + std::to_string(error) + ")";
}

} // namespace

int WriteGridExport(const TStringGrid &grid, const QString &fileName) {
    const std::string file = QFile::encodeName(fileName).toStdString();
    std::FILE *out = std::fopen(file.c_str(), "wb");
    if (!out) throw std::runtime_error(IoError("Cannot create", file, errno));
    // Asked after fopen, so the file exists by now. A failed query counts as not regular, and then
    // nothing is removed later.
    platform::FileStatus status;
    std::string why;
    const bool regular = platform::GetFileStatus(file, status, why) && status.Regular;
    TGridText text;
    text.ColumnCount = std::min(grid.ColCount(), kColumnCount);
    text.RowCount = grid.RowCount();
    const TGridModel &model = grid.Model();
    text.AppendCaption = [&model](int col, std::string &line) { model.AppendCell(col, 0, line); };
    // Rows of another kind (the Changes view) write their own columns.
    std::vector<int> cols;
    if (model.Rows()) {
        cols = model.Rows()->ExportColumns();
        text.ColumnCount = static_cast<int>(cols.size());
        // Maps an exported position to a model column: with cols {0, 4}, position 1 reads column
        // 4. The reference means cols must outlive the WriteExport call.
        text.AppendCaption = [&model, &cols](int col, std::string &line) {
            model.AppendCell(cols[static_cast<std::size_t>(col)], 0, line);
        };
    }
    text.AppendDataLines = [&model](int from, int to, std::string &lines) { model.AppendExportLines(from, to, lines); };
    bool ok = WriteExport(out, text);
    // Saved at once, since fclose may overwrite errno.
    int error = errno;
    // Buffered data may be written only here, so a failed close fails the whole export.
    if (std::fclose(out) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        // A cut-off listing looks complete; better none. Only a file of our
        // own making goes: a device stays.
        if (regular) std::remove(file.c_str());
        throw std::runtime_error(IoError("Cannot write", file, error ? error : EIO));
    }
    return text.RowCount;
}

QString WithDefaultExtension(const QString &name) {
    // Looks at the last path component alone: "a.b/list" becomes "a.b/list.txt", while "list."
    // stays as typed.
    const QString file = QFileInfo(name).fileName();
    return file.isEmpty() || file.contains('.') ? name : name + ".txt";
}

int FindGridRow(const TStringGrid &grid, const QString &text, bool down, bool &wrapped) {
    const int n = grid.RowCount(), current = grid.Row();
    auto matches = [&](int r) {
        // Needed because contains() finds an empty text in every string.
        if (text.isEmpty()) return false;
        const std::string cell = grid.Cells(ColumnIndex(TColumn::Name), r);
        return !cell.empty() && QString::fromStdString(cell).contains(text, Qt::CaseInsensitive);
    };
    wrapped = false;
    if (down) {
        for (int r = current + 1; r < n; ++r)
            if (matches(r)) return r;
        wrapped = true;
        // Ends on the current row itself: with n 5 and current 2, the order is 3, 4, then 1, 2.
        for (int r = 1; r <= current; ++r)
            if (matches(r)) return r;
    } else {
        for (int r = current - 1; r >= 1; --r)
            if (matches(r)) return r;
        wrapped = true;
        for (int r = n - 1; r >= current; --r)
            if (matches(r)) return r;
    }
    wrapped = false;
    return -1;
}
