// The program built without a window: the export, or the first listing
// printed when only a source is given.
#include "Arguments.h"
#include "Command.h"
#include "Headless.h"

int main(int argc, char **argv) {
    TArguments args(argc, argv);
    return RunHeadless(args.Count(), args.Values(), !WantsHeadless(args.Count(), args.Values()));
}
