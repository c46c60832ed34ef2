#include "analysis/Headless.h"
#include "ui/fVolarix.h"

#include <cstdlib>

int main(int argc, char **argv) {
    if (WantsHeadless(argc, argv)) return RunHeadless(argc, argv, false);
    // Without a display the window cannot open: print the first listing instead.
    const char *platformName = std::getenv("QT_QPA_PLATFORM");
    bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || (platformName && *platformName);
    if (!display) return RunHeadless(argc, argv, true);
    return RunWindow(argc, argv);
}
