#include "WindowProgram.h"

#include "Report.h"

#include "platform/DriveTable.h"
#include "ui/TreemapView.h"
#include "ui/fVolarix.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <string>
#include <vector>

int RunWindow(int argc, char **argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Volarix");

    QString screenshot;
    bool treemap = false;
    std::vector<std::string> sources;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--screenshot" && i + 1 < argc) {
            screenshot = QString::fromLocal8Bit(argv[++i]);
            continue;
        }
        if (arg == "--treemap") {
            treemap = true;
            continue;
        }
        sources.push_back(arg);
    }
    std::vector<char> letters;
    const std::vector<platform::SourceProblem> problems = platform::AddSources(sources, letters);
    for (const platform::SourceProblem &p : problems)
        if (!p.Letter) ReportError(p.Source, p.Reason);
    // The system's own volumes: block devices on Linux, fixed drives on Windows
    // (each call finds none on the other system).
    platform::AddBlockDevices();
    platform::AddFixedDrives();

    TForm1 form;
    if (treemap) form.Treemap1->trigger();
    form.show();
    QTimer::singleShot(0, &form, [&] {
        // A picture is made unattended: no box waits for an answer then.
        if (screenshot.isEmpty()) form.ShowSourceProblems(problems);
        if (!letters.empty()) form.ChooseDrive(letters.front());
        if (!screenshot.isEmpty()) {
            // The treemap is drawn on the side: wait for its picture.
            while (form.Treemap->isVisible() && form.Treemap->Pending())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            form.grab().save(screenshot);
            QCoreApplication::quit();
        }
    });
    return app.exec();
}

int RunBenchWindow(int argc, char **argv, const char *image) {
    // The window is never seen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName("Volarix");
    std::string error;
    const std::vector<char> letters = platform::AddSource(image, 0, &error);
    if (letters.empty()) {
        ReportError(image, error.empty() ? "cannot open" : error);
        return kExitFailure;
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
        ReportError(image, "the scan did not finish");
        return kExitFailure;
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
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}
