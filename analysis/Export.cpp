#include "Export.h"

#include "Listing.h"

#include "platform/Workers.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>

TGridText GridOf(const TVolumeAnalysis &analysis, const TListing &listing) {
    TGridText grid;
    grid.ColumnCount = kColumnCount;
    grid.RowCount = static_cast<int>(listing.Rows.size()) + 1;
    grid.AppendCaption = [](int col, std::string &out) {
        if (col >= 0 && col < kColumnCount) out.append(kColumnCaptions[col]);
    };
    grid.AppendDataLines = [&analysis, &listing](int from, int to, std::string &out) {
        AppendExportLines(analysis, listing, static_cast<std::size_t>(from - 1), static_cast<std::size_t>(to - 1), out);
    };
    if (analysis.FileIDs() && !analysis.Scanning) {
        // Made now, every path read afterwards only reads the table.
        analysis.FileIDs()->PrepareFolderPaths();
        grid.LinesIndependent = true;
    }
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
        return Wrote();
    }
    // Writes the block once it is full; false on a write error.
    bool Wrote() { return block_.size() < kBlock || Flush(); }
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
class TTwoCoreExport {
public:
    TTwoCoreExport(std::FILE *out, const TGridText &grid)
        : out_(out), grid_(grid), runs_((grid.RowCount - 1 + kRun - 1) / kRun) {
        stop_ = second_.Token();
    }

    bool Run() {
        second_.Start([this](std::stop_token) { MakeOddRuns(); });
        std::string mine, theirs;
        for (int run = 0; run < runs_; ++run) {
            if (run % 2 == 0) {
                Make(run, mine);
                if (!Write(mine)) return false;
                continue;
            }
            // Only a failure of the second thread stops the wait early.
            if (!TakeOddRun(run, theirs)) break;
            if (!Write(theirs)) return false;
        }
        // Passes on the second thread's failure, if it had one.
        second_.Join();
        return true;
    }

private:
    static constexpr int kRun = 16384;

    // The second thread makes the odd runs into two buffers in turn.
    struct TSlot {
        std::string Text;
        int Run = -1;
    };

    void Make(int run, std::string &text) const {
        const int from = 1 + run * kRun, to = std::min(grid_.RowCount, from + kRun);
        text.clear();
        grid_.AppendDataLines(from, to, text);
    }

    bool Write(const std::string &text) const {
        const bool ok = std::fwrite(text.data(), 1, text.size(), out_) == text.size();
        if (!ok && errno == 0) errno = EIO;
        return ok;
    }

    TSlot &SlotOf(int run) { return slots_[(run / 2) % 2]; }

    void MakeOddRuns() {
        std::string text;
        for (int run = 1; run < runs_; run += 2) {
            Make(run, text);
            TSlot &slot = SlotOf(run);
            std::unique_lock<std::mutex> hold(lock_);
            if (!changed_.wait(hold, stop_, [&] { return slot.Run < 0; })) return;
            slot.Text.swap(text);
            slot.Run = run;
            changed_.notify_all();
        }
    }

    // Waits for the second thread's run and frees its buffer; false on a stop.
    bool TakeOddRun(int run, std::string &text) {
        TSlot &slot = SlotOf(run);
        std::unique_lock<std::mutex> hold(lock_);
        if (!changed_.wait(hold, stop_, [&] { return slot.Run == run; })) return false;
        text.swap(slot.Text);
        slot.Run = -1;
        changed_.notify_all();
        return true;
    }

    std::FILE *out_;
    const TGridText &grid_;
    const int runs_;
    TSlot slots_[2];
    std::mutex lock_;
    std::condition_variable_any changed_;
    std::stop_token stop_;
    // Declared after what the second thread uses: on an early return it is
    // stopped and joined before that goes.
    TWorkers second_;
};

bool WriteRunsOnTwoCores(std::FILE *out, const TGridText &grid) { return TTwoCoreExport(out, grid).Run(); }

} // namespace

bool WriteExport(std::FILE *out, const TGridText &grid) {
    errno = 0;
    TBlockWriter writer(out);
    std::string &line = writer.Block();
    for (int c = 0; c < grid.ColumnCount; ++c) {
        line.push_back('"');
        if (grid.AppendCaption) grid.AppendCaption(c, line);
        line.append("\";");
    }
    if (grid.ColumnCount > 0) line.pop_back();
    if (!writer.EndLine()) return false;
    if (!grid.AppendDataLines || grid.RowCount <= 1) return writer.Flush();
    if (grid.LinesIndependent && TWorkers::SecondCore()) return writer.Flush() && WriteRunsOnTwoCores(out, grid);
    // Runs of lines in the writer's block, written as it fills.
    constexpr int kRun = 4096;
    for (int from = 1; from < grid.RowCount; from += kRun) {
        grid.AppendDataLines(from, std::min(grid.RowCount, from + kRun), line);
        if (!writer.Wrote()) return false;
    }
    return writer.Flush();
}
