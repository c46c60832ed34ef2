#include "analysis/Headless.h"
#include "ui/fVolarix.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) break;
        if (std::strcmp(argv[i], "--bench-window") == 0) {
            if (i + 1 >= argc) {
                std::fputs("volarix: option '--bench-window' needs an image\n", stderr);
                return 2;
            }
            return RunBenchWindow(argc, argv, argv[i + 1]);
        }
    }
    if (WantsHeadless(argc, argv)) return RunHeadless(argc, argv, false);
    // Without a display the window cannot open: print the first listing instead.
    const char *platformName = std::getenv("QT_QPA_PLATFORM");
    bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || (platformName && *platformName);
    if (!display) return RunHeadless(argc, argv, true);
    return RunWindow(argc, argv);
}
