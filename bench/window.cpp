// The window's timings: scans IMAGE in a window nobody sees and prints how
// long the first listing, "All Files" and two column sorts take, as
// key=seconds lines (bench/run.py reads them).
#include "analysis/Listing.h"
#include "platform/drives/DriveTable.h"
#include "ui/fVolarix.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: volarix_bench_window IMAGE\n");
        return 2;
    }
    const char *image = argv[1];
    // The window is never seen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window starts as on a first run, whatever the user's own runs kept.
    QTemporaryDir config;
    if (!config.isValid()) return 1;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    QApplication::setApplicationName("Volarix");
    std::string error;
    const std::vector<char> letters = platform::AddSource(image, 0, &error);
    if (letters.empty()) {
        std::fprintf(stderr, "volarix_bench_window: %s: %s\n", image, error.empty() ? "cannot open" : error.c_str());
        return 1;
    }
    TForm1 form;
    form.show();
    QCoreApplication::processEvents();

    // From the end of the reading phase (the progress window closes) to
    // the rows in the grid: the sums, the orders and the listing.
    QElapsedTimer clock;
    auto progressed = form.Analysis.Hooks.Progressed;
    form.Analysis.Hooks.Progressed = [&](const TScanProgress &p) {
        progressed(p);
        if (p.Step == TScanStep::ReadDone) clock.start();
    };
    form.ChooseDrive(letters.front());
    const double first = clock.isValid() ? static_cast<double>(clock.nsecsElapsed()) / 1e9 : -1;
    if (!form.Analysis.ScanDone || !form.grd->Model().Listing()) {
        std::fprintf(stderr, "volarix_bench_window: %s: the scan did not finish\n", image);
        return 1;
    }
    // Each command is timed up to its first paint of the grid.
    auto timed = [&form](auto &&command) {
        QElapsedTimer t;
        t.start();
        command();
        form.grd->viewport()->repaint();
        return static_cast<double>(t.nsecsElapsed()) / 1e9;
    };
    const double allFiles = timed([&] { form.Files1->trigger(); });
    const std::size_t rows = form.grd->Model().Listing()->Rows.size();
    const double sizeSort = timed([&] { form.grdHeaderClick(ColumnIndex(TColumn::RealSizeFiles)); });
    const double nameSort = timed([&] { form.grdHeaderClick(ColumnIndex(TColumn::Name)); });
    std::printf("first_listing_seconds=%.6f\nall_files_seconds=%.6f\n", first, allFiles);
    std::printf("header_sort_rows=%zu\nheader_sort_seconds=%.6f\nname_sort_seconds=%.6f\n", rows, sizeSort, nameSort);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
