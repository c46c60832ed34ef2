#include "app/Arguments.h"
#include "app/Program.h"

int main(int argc, char **argv) {
    TArguments args(argc, argv);
    return RunProgram(args.Count(), args.Values());
}
