// Times the treemap of a scanned volume: the tree (once per scan), then
// layout plus painting of the whole volume at a size, as the window's worker
// does them.
//   volarix_treemap IMG [WIDTHxHEIGHT] [runs]
#include "analysis/Analysis.h"
#include "analysis/TreemapPainter.h"
#include "platform/drives/DriveTable.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Uses the steady clock, which never steps back, so a change of the system time cannot distort a
// result.
double Seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: volarix_treemap IMG [WIDTHxHEIGHT] [runs]\n");
        return 2;
    }
    int w = 1600, h = 600;
    // sscanf leaves alone what it cannot match: "800" sets w to 800 and keeps h at 600.
    if (argc > 2) std::sscanf(argv[2], "%dx%d", &w, &h);
    // atoi gives 0 for text that is no number; raising that to 1 keeps times from being empty when
    // the median is read.
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    std::string why;
    const auto letters = platform::AddSource(argv[1], 0, &why);
    TVolumeAnalysis a;
    // The order matters: letters[0] exists only once the empty check has passed.
    if (letters.empty() || !a.ChooseDrive(std::string(1, letters[0]) + ":\\") || !a.ScanDrive()) {
        std::fprintf(stderr, "volarix_treemap: %s: cannot be scanned %s\n", argv[1], why.c_str());
        return 1;
    }
    auto start = std::chrono::steady_clock::now();
    const TTreemapTree tree = BuildTreemapTree(a);
    const double build = Seconds(start);
    std::vector<double> times;
    std::size_t tiles = 0;
    for (int r = 0; r < runs; ++r) {
        start = std::chrono::steady_clock::now();
        // A fresh layout per run, so no run starts with an earlier one's tiles.
        TTreemapLayout layout;
        const QImage image = RenderTreemap(tree, tree.Root, QSize(w, h), layout);
        times.push_back(Seconds(start));
        tiles = layout.Tiles.size();
    }
    std::sort(times.begin(), times.end());
    // The median is the upper middle: index 2 for both 4 and 5 runs.
    std::printf("nodes=%zu\ntiles=%zu\ntree_seconds=%.6f\nlayout_paint_seconds=%.6f\n", tree.Nodes.size(), tiles, build,
                times[times.size() / 2]);
    return 0;
}
