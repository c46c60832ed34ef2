#include "Program.h"

#include "Headless.h"
#include "Report.h"
#include "WindowProgram.h"

#include "platform/System.h"

#include <string>

int RunProgram(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") break;
        if (arg == "--bench-window") {
            if (i + 1 >= argc) {
                ReportError("", "option '--bench-window' needs an image");
                return kExitUsage;
            }
            return RunBenchWindow(argc, argv, argv[i + 1]);
        }
    }
    if (WantsHeadless(argc, argv)) return RunHeadless(argc, argv, false);
    // Without a display the window cannot open: print the first listing instead.
    if (!platform::DisplayAvailable()) return RunHeadless(argc, argv, true);
    return RunWindow(argc, argv);
}
