// The program's start: with the window where it is built, else the command
// line alone.
#include "Arguments.h"

#ifdef VOLARIX_WINDOW
#include "Program.h"
#else
#include "Command.h"
#include "Headless.h"
#endif

int main(int argc, char **argv) {
    TArguments args(argc, argv);
#ifdef VOLARIX_WINDOW
    return RunProgram(args.Count(), args.Values());
#else
    return RunHeadless(args.Count(), args.Values(), !WantsHeadless(args.Count(), args.Values()));
#endif
}
