// The window's timings: scans IMAGE in a window nobody sees and prints how
// long each view takes to fill after the scan (the first listing, "All
// Files", two column sorts, File Types, every Discover list, the volume
// overview, the treemap, a filter put in force and cleared), and the longest
// time the event loop went without turning meanwhile, as key=seconds lines
// (bench/run.py reads them).
#include "analysis/Listing.h"
#include "platform/drives/DriveTable.h"
#include "ui/DiscoverMenu.h"
#include "ui/FileTypesPane.h"
#include "ui/FilterLine.h"
#include "ui/TreemapView.h"
#include "ui/VolumeOverview.h"
#include "ui/fVolarix.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

double Seconds(const QElapsedTimer &t) { return static_cast<double>(t.nsecsElapsed()) / 1e9; }

// The longest stretch the event loop went without turning: a timer that
// ticks every 10 ms notes the largest gap between its ticks.
class TStallWatch {
public:
    TStallWatch() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        timer_.start();
        Reset();
    }
    void Reset() {
        since_.start();
        longest_ = 0;
    }
    // The longest gap so far, the stretch up to now included.
    double Longest() {
        Tick();
        return longest_;
    }

private:
    void Tick() {
        longest_ = std::max(longest_, Seconds(since_));
        since_.start();
    }
    QTimer timer_;
    QElapsedTimer since_;
    double longest_ = 0;
};

// The key of a Discover item: "DiscoverLargest1" gives "largest".
std::string DiscoverKey(const QAction *item, int k) {
    QString name = item->objectName();
    if (name.startsWith("Discover")) name.remove(0, 8);
    if (name.endsWith('1')) name.chop(1);
    return name.isEmpty() ? "list" + std::to_string(k) : name.toLower().toStdString();
}

class TViewBench {
public:
    explicit TViewBench(TForm1 &form) : form_(form) {}

    // Runs command, lets the events in until filled() holds, then paints
    // widget: the seconds it took and the longest stall, as KEY_seconds and
    // KEY_blocked_seconds. False when the view never filled.
    bool Time(const std::string &key, const std::function<void()> &command, const std::function<bool()> &filled,
              QWidget *widget) {
        Settle();
        QElapsedTimer clock;
        clock.start();
        watch_.Reset();
        command();
        if (!WaitFor(filled)) {
            std::fprintf(stderr, "volarix_bench_window: %s never filled\n", key.c_str());
            return false;
        }
        if (widget) widget->repaint();
        Print(key, Seconds(clock), watch_.Longest());
        return true;
    }

    void Print(const std::string &key, double seconds, double blocked) {
        std::printf("%s_seconds=%.6f\n%s_blocked_seconds=%.6f\n", key.c_str(), seconds, key.c_str(), blocked);
    }
    TStallWatch &Watch() { return watch_; }

    // The panes' workers are done: nothing of one view spills into the next.
    void Settle() {
        WaitFor([this] { return !form_.Treemap->Pending() && !form_.FileTypes->Pending(); });
    }

private:
    static bool WaitFor(const std::function<bool()> &done) {
        QElapsedTimer limit;
        limit.start();
        while (!done()) {
            if (limit.elapsed() > 600'000) return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        return true;
    }
    TForm1 &form_;
    TStallWatch watch_;
};

bool GridFilled(const TForm1 &form) { return form.grd->Model().Listing() != nullptr; }
bool TypesFilled(const TForm1 &form) { return !form.FileTypes->Pending() && form.FileTypes->Table(); }
bool TreemapFilled(const TForm1 &form) { return !form.Treemap->Pending() && !form.Treemap->Picture().isNull(); }
bool FilterSaid(const TForm1 &form) { return form.StatusText().find("filter hides") != std::string::npos; }

// The panes, the bar and the lists, each from the volume's listing as the
// user finds it after "All Files" and the sorts.
bool TimeViews(TForm1 &form, TViewBench &bench) {
    bool ok = bench.Time(
        "file_types", [&] { form.FileTypes1->trigger(); }, [&] { return TypesFilled(form); },
        form.FileTypes->viewport());
    ok = ok && bench.Time(
                   "treemap", [&] { form.Treemap1->trigger(); }, [&] { return TreemapFilled(form); }, form.Treemap);
    const TClusterUse use = form.Analysis.Volume() ? form.Analysis.Volume()->ClusterUse : TClusterUse{};
    ok = ok && bench.Time(
                   "overview", [&] { form.Overview->Show(use, form.Analysis.ClusterSize); }, [] { return true; },
                   form.Overview);
    // A filter typed into the line like a user would, then cleared: the
    // grid, the status, File Types and the treemap follow it.
    form.FilterLine->Open();
    form.FilterLine->PatternsEdit->setText("!*.dll");
    form.FilterLine->MinSizeEdit->setText("1K");
    auto filtered = [&](bool said) {
        return GridFilled(form) && FilterSaid(form) == said && TypesFilled(form) && TreemapFilled(form);
    };
    ok = ok && bench.Time(
                   "filter_apply", [&] { form.FilterLine->ApplyButton->click(); }, [&] { return filtered(true); },
                   form.grd->viewport());
    ok = ok && bench.Time(
                   "filter_clear", [&] { form.FilterLine->ClearButton->click(); }, [&] { return filtered(false); },
                   form.grd->viewport());
    // Whatever lists the Discover menu offers, each from the volume's listing.
    const QList<QAction *> items = form.Discover->mnuDiscover->actions();
    for (int k = 0; ok && k < items.size(); ++k) {
        QAction *item = items[k];
        if (item->isSeparator() || item == form.Discover->Limit1 || !item->isEnabled() || item->menu()) continue;
        ok = bench.Time(
            "discover_" + DiscoverKey(item, k), [&] { item->trigger(); }, [&] { return GridFilled(form); },
            form.grd->viewport());
        form.GoBack();
    }
    return ok;
}

} // namespace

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
    TViewBench bench(form);

    // From the end of the reading phase (the progress window closes) to
    // the rows in the grid: the sums, the orders and the listing.
    QElapsedTimer clock;
    auto progressed = form.Analysis.Hooks.Progressed;
    form.Analysis.Hooks.Progressed = [&](const TScanProgress &p) {
        progressed(p);
        if (p.Step != TScanStep::ReadDone) return;
        clock.start();
        bench.Watch().Reset();
    };
    form.ChooseDrive(letters.front());
    if (!form.Analysis.ScanDone || !form.grd->Model().Listing() || !clock.isValid()) {
        std::fprintf(stderr, "volarix_bench_window: %s: the scan did not finish\n", image);
        return 1;
    }
    bench.Print("first_listing", Seconds(clock), bench.Watch().Longest());
    // Each command is timed up to its first paint of the grid.
    auto grid = [&form] { return GridFilled(form); };
    bool ok = bench.Time(
        "all_files", [&] { form.Files1->trigger(); }, grid, form.grd->viewport());
    const std::size_t rows = form.grd->Model().Listing()->Rows.size();
    ok = ok && bench.Time(
                   "header_sort", [&] { form.grdHeaderClick(ColumnIndex(TColumn::RealSizeFiles)); }, grid,
                   form.grd->viewport());
    ok = ok && bench.Time(
                   "name_sort", [&] { form.grdHeaderClick(ColumnIndex(TColumn::Name)); }, grid, form.grd->viewport());
    std::printf("header_sort_rows=%zu\n", rows);
    // Back to the volume's listing with its folders only.
    form.ShowFiles1->setChecked(false);
    form.ResetHistory();
    form.ShowCurrent();
    ok = ok && TimeViews(form, bench);
    return ok && std::fflush(stdout) == 0 ? 0 : 1;
}
