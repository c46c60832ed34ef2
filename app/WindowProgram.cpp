#include "WindowProgram.h"

#include "Report.h"

#include "platform/drives/DriveTable.h"
#ifdef VOLARIX_UDISKS
#include "platform/drives/Udisks.h"
#endif
#include "ui/TreemapView.h"
#include "ui/UiFonts.h"
#include "ui/fVolarix.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <string>
#include <vector>

int RunWindow(int argc, char **argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Volarix");
    // Menus, tooltips and dialogs draw names as stored too.
    QApplication::setFont(ExactText(QApplication::font()));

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
    // The system's own volumes after them: those udisks2 or the kernel lists
    // on Linux (opened when chosen), fixed drives on Windows (each call finds
    // none on the other system).
#ifdef VOLARIX_UDISKS
    platform::udisks::Install(false);
#endif
    platform::AddDiscovered(platform::discovery::Discover());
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
