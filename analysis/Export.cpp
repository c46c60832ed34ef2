#include "Export.h"

#include "Listing.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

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
    grid.AppendDataLines = [&analysis, &listing](int from, int to, std::string &out) {
        AppendExportLines(analysis, listing, static_cast<std::size_t>(from - 1), static_cast<std::size_t>(to - 1), out);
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

// Rows are made in runs, every other run on a second thread, and written
// in order, so the file is the same as from one thread.
bool WriteRunsOnTwoCores(std::FILE *out, const TGridText &grid) {
    constexpr int kRun = 16384;
    const int runs = (grid.RowCount - 1 + kRun - 1) / kRun;
    auto make = [&grid](int run, std::string &text) {
        const int from = 1 + run * kRun, to = std::min(grid.RowCount, from + kRun);
        text.clear();
        if (grid.AppendDataLines) {
            grid.AppendDataLines(from, to, text);
            return;
        }
        for (int r = from; r < to; ++r) {
            grid.AppendDataLine(r, text);
            text.append("\r\n");
        }
    };
    auto write = [out](const std::string &text) {
        const bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
        if (!ok && errno == 0) errno = EIO;
        return ok;
    };
    // The second thread makes the odd runs into two buffers in turn.
    struct TSlot {
        std::string Text;
        int Run = -1;
    };
    TSlot slots[2];
    std::mutex lock;
    std::condition_variable changed;
    bool stop = false;
    std::exception_ptr failure;
    std::thread second([&] {
        try {
            std::string text;
            for (int run = 1; run < runs; run += 2) {
                make(run, text);
                TSlot &slot = slots[(run / 2) % 2];
                std::unique_lock<std::mutex> hold(lock);
                changed.wait(hold, [&] { return stop || slot.Run < 0; });
                if (stop) return;
                slot.Text.swap(text);
                slot.Run = run;
                changed.notify_all();
            }
        } catch (...) {
            std::lock_guard<std::mutex> hold(lock);
            failure = std::current_exception();
            stop = true;
            changed.notify_all();
        }
    });
    struct TJoin {
        std::thread &Thread;
        std::mutex &Lock;
        std::condition_variable &Changed;
        bool &Stop;
        ~TJoin() {
            {
                std::lock_guard<std::mutex> hold(Lock);
                Stop = true;
            }
            Changed.notify_all();
            const int saved = errno;
            Thread.join();
            errno = saved;
        }
    } join{second, lock, changed, stop};
    std::string mine, theirs;
    for (int run = 0; run < runs; ++run) {
        if (run % 2 == 0) {
            make(run, mine);
            if (!write(mine)) return false;
            continue;
        }
        TSlot &slot = slots[(run / 2) % 2];
        {
            std::unique_lock<std::mutex> hold(lock);
            changed.wait(hold, [&] { return stop || slot.Run == run; });
            if (failure) std::rethrow_exception(failure);
            theirs.swap(slot.Text);
            slot.Run = -1;
            changed.notify_all();
        }
        if (!write(theirs)) return false;
    }
    return true;
}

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
    if ((grid.AppendDataLine || grid.AppendDataLines) && grid.LinesIndependent)
        return writer.Flush() && WriteRunsOnTwoCores(out, grid);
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
