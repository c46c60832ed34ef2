// Times the steps of the export command's work (scan, first listing with
// files, export to /dev/null), for profiling: `volarix_phases IMG [runs]
// [read|steps|export]` (read: stop after reading the volume). With several
// runs, prints each step's median and fastest time. `steps` times the folder
// steps one by one, the file sort then on the calling thread alone; `export`
// scans once and writes the export runs times.
#include "analysis/Analysis.h"
#include "analysis/Export.h"
#include "analysis/Listing.h"
#include "platform/drives/DriveTable.h"
#include "platform/Workers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class TStopwatch {
public:
    void Lap(const std::string &what) {
        const auto now = Clock::now();
        Record(what, std::chrono::duration<double>(now - last_).count());
        last_ = now;
    }
    void Record(const std::string &what, double seconds) {
        if (times_.find(what) == times_.end()) order_.push_back(what);
        times_[what].push_back(seconds);
    }
    void Print() {
        std::printf("%-28s %9s %9s  (%zu runs)\n", "step", "median", "fastest",
                    times_.empty() ? 0 : times_.begin()->second.size());
        for (const std::string &what : order_) {
            std::vector<double> t = times_[what];
            std::sort(t.begin(), t.end());
            std::printf("%-28s %8.3fs %8.3fs\n", what.c_str(), t[t.size() / 2], t.front());
        }
    }
    Clock::time_point last_ = Clock::now();

private:
    std::vector<std::string> order_;
    std::map<std::string, std::vector<double>> times_;
};

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: volarix_phases IMG [runs] [read|steps|export]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    const bool readOnly = argc > 3 && std::string(argv[3]) == "read";
    const bool steps = argc > 3 && std::string(argv[3]) == "steps";
    const bool exportOnly = argc > 3 && std::string(argv[3]) == "export";
    std::string why;
    const auto letters = platform::AddSource(argv[1], 0, &why);
    if (letters.empty()) {
        std::fprintf(stderr, "%s: %s\n", argv[1], why.c_str());
        return 1;
    }
    TStopwatch w;
    // With `export`, one scan whose listing is written runs times.
    const int scans = exportOnly ? 1 : runs;
    for (int run = 0; run < scans; ++run) {
        const auto start = Clock::now();
        w.last_ = start;
        TVolumeAnalysis a;
        a.ChooseDrive(std::string(1, letters[0]) + ":\\");
        if (readOnly) {
            a.Scanning = true;
            a.ReadVolume();
            a.Scanning = false;
            w.Lap("read volume");
        } else if (steps) {
            a.Scanning = true;
            a.ReadVolume();
            w.Lap("read volume");
            a.BuildDirectoryTable();
            w.Lap("BuildDirectoryTable");
            a.AccumulateFiles();
            w.Lap("AccumulateFiles");
            a.RollUpSubtrees();
            w.Lap("RollUpSubtrees");
            a.SortDirectoriesBySize();
            w.Lap("SortDirectoriesBySize");
            a.SortFiles();
            w.Lap("SortFiles");
            a.Scanning = false;
            TListingOptions options;
            options.ShowFiles = true;
            const TListing listing = BuildDirectoryListing(a, 0, a.RootPath, options);
            w.Lap("listing rows (paths made here)");
        } else {
            // As the export command runs it: folder paths on the side.
            TWorkers folderPaths;
            a.Hooks.VolumeRead = [&] {
                w.Lap("read volume");
                folderPaths.Start([table = a.FileIDs()](std::stop_token) { table->PrepareFolderPaths(); });
            };
            a.ScanDrive();
            w.Lap("folder steps, file sort");
            folderPaths.Join();
            w.Lap("waiting for folder paths");
            TListingOptions options;
            options.ShowFiles = true;
            const TListing listing = BuildDirectoryListing(a, 0, a.RootPath, options);
            w.Lap("listing rows");
            for (int turn = 0; turn < (exportOnly ? runs : 1); ++turn) {
                std::FILE *out = std::fopen("/dev/null", "wb");
                WriteExport(out, GridOf(a, listing));
                std::fclose(out);
                w.Lap("export");
            }
        }
        w.Record("total", std::chrono::duration<double>(Clock::now() - start).count());
        if (run + 1 == scans) {
            // What the end of a program costs: handing the tables back.
            const auto end = Clock::now();
            a.Drop();
            w.Record("freeing the tables", std::chrono::duration<double>(Clock::now() - end).count());
        }
    }
    w.Print();
    return 0;
}
