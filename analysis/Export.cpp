#include "Export.h"

#include "Listing.h"

#include <algorithm>
#include <cerrno>
#include <future>

TGridText GridOf(const TVolumeAnalysis &analysis, const TListing &listing) {
    TGridText grid;
    grid.ColumnCount = kColumnCount;
    grid.RowCount = static_cast<int>(listing.Rows.size()) + 1;
    grid.AppendCell = [&analysis, &listing](int col, int row, std::string &out) {
        if (row == 0) {
            if (col >= 0 && col < kColumnCount) out.append(kColumnCaptions[col]);
            return;
        }
        AppendCellText(analysis, listing, static_cast<std::size_t>(row - 1), col, out);
    };
    grid.AppendDataLine = [&analysis, &listing](int row, std::string &out) {
        AppendExportLine(analysis, listing, static_cast<std::size_t>(row - 1), out);
    };
    if (analysis.FileIDs && !analysis.Scanning) {
        analysis.FileIDs->PrepareFolderPaths();
        grid.LinesIndependent = true;
    }
    grid.Cell = [append = grid.AppendCell](int col, int row) {
        std::string out;
        append(col, row, out);
        return out;
    };
    return grid;
}

namespace {

// Lines are gathered into large blocks, so a listing of a million rows costs
// a few hundred writes.
class TBlockWriter {
public:
    explicit TBlockWriter(std::FILE *out) : out_(out) { block_.reserve(kBlock + 65536); }
    // Lines are made right in the block.
    std::string &Block() { return block_; }
    bool EndLine() {
        block_.append("\r\n");
        return block_.size() < kBlock || Flush();
    }
    bool Flush() {
        const bool ok = std::fwrite(block_.data(), 1, block_.size(), out_) == block_.size();
        if (!ok && errno == 0) errno = EIO;
        block_.clear();
        return ok;
    }

private:
    static constexpr std::size_t kBlock = 1 << 20;
    std::FILE *out_;
    std::string block_;
};

} // namespace

bool WriteExport(std::FILE *out, const TGridText &grid) {
    auto cell = [&grid](int col, int row, std::string &line) {
        if (grid.AppendCell) grid.AppendCell(col, row, line);
        else if (grid.Cell) line.append(grid.Cell(col, row));
    };
    errno = 0;
    TBlockWriter writer(out);
    std::string &line = writer.Block();
    for (int c = 0; c < grid.ColumnCount; ++c) {
        line.push_back('"');
        cell(c, 0, line);
        line.append("\";");
    }
    if (grid.ColumnCount > 0) line.pop_back();
    if (!writer.EndLine()) return false;
    static const char *const kAfter[7] = {";", ";", ";\"", "\";", ";", ";", ""};
    if (grid.AppendDataLine && grid.LinesIndependent) {
        // Rows are made in runs, every other run on a second thread; the runs
        // are written in order, so the file is the same.
        constexpr int kRun = 16384;
        auto make = [&grid](int from, int to, std::string &text) {
            text.clear();
            for (int r = from; r < to; ++r) {
                grid.AppendDataLine(r, text);
                text.append("\r\n");
            }
        };
        std::string mine, other;
        for (int from = 1; from < grid.RowCount; from += 2 * kRun) {
            const int mid = std::min(grid.RowCount, from + kRun), to = std::min(grid.RowCount, mid + kRun);
            auto second = std::async(std::launch::async, [&] { make(mid, to, other); });
            make(from, mid, mine);
            second.get();
            for (const std::string *text : {&mine, &other}) {
                line.append(*text);
                if (line.size() >= (1u << 20) && !writer.Flush()) return false;
            }
        }
        return writer.Flush();
    }
    for (int r = 1; r < grid.RowCount; ++r) {
        if (grid.AppendDataLine) {
            grid.AppendDataLine(r, line);
        } else {
            for (int c = 0; c < 7; ++c) {
                cell(c, r, line);
                line.append(kAfter[c]);
            }
        }
        if (!writer.EndLine()) return false;
    }
    return writer.Flush();
}
