#include "Program.h"

#include "Headless.h"
#include "WindowProgram.h"

#include "platform/System.h"

int RunProgram(int argc, char **argv) {
    if (WantsHeadless(argc, argv)) return RunHeadless(argc, argv, false);
    // Without a display the window cannot open: print the first listing instead.
    if (!platform::DisplayAvailable()) return RunHeadless(argc, argv, true);
    return RunWindow(argc, argv);
}
