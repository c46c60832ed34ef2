// Times each step of a scan and of the export of its first listing with
// files, for profiling: `volarix_phases IMG [runs] [read]` (read: stop after
// reading the volume).
#include "analysis/Analysis.h"
#include "analysis/Export.h"
#include "analysis/Listing.h"
#include "platform/DriveTable.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

class TStopwatch {
public:
    void Lap(const char *what) {
        const auto now = Clock::now();
        std::printf("  %-28s %7.3f s\n", what, std::chrono::duration<double>(now - last_).count());
        last_ = now;
    }
    Clock::time_point last_ = Clock::now();
};

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: volarix_phases IMG [runs]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::atoi(argv[2]) : 1;
    const bool readOnly = argc > 3 && std::string(argv[3]) == "read";
    std::string why;
    const auto letters = platform::AddSource(argv[1], 0, &why);
    if (letters.empty()) {
        std::fprintf(stderr, "%s: %s\n", argv[1], why.c_str());
        return 1;
    }
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        TStopwatch w;
        TVolumeAnalysis a;
        a.ChooseDrive(std::string(1, letters[0]) + ":\\");
        a.Scanning = true;
        a.ReadVolume();
        w.Lap("read volume");
        if (readOnly) continue;
        a.BuildDirectoryTable();
        a.AccumulateFiles();
        w.Lap("directory table, sums");
        a.SortDirectoriesByParent();
        a.RollUpSubtrees();
        w.Lap("parent order, roll-up");
        a.SortDirectoriesBySize();
        w.Lap("directory sort");
        a.SortFiles();
        w.Lap("file sort");
        a.ResetHistory();
        a.Scanning = false;
        TListingOptions options;
        options.ShowFiles = true;
        const TListing listing = BuildDirectoryListing(a, 0, a.RootPath, options);
        w.Lap("listing rows");
        std::FILE *out = std::fopen("/dev/null", "wb");
        WriteExport(out, GridOf(a, listing));
        std::fclose(out);
        w.Lap("export");
        std::printf("  %-28s %7.3f s\n", "total", std::chrono::duration<double>(Clock::now() - start).count());
    }
    return 0;
}
