// The command line without a window: export of the first listing after a scan.
#pragma once

#include "Command.h"

// Runs `volarix --export FILE [options] SOURCE`, --help and --version; with
// printListing, `volarix SOURCE` prints the first listing to standard output
// (used where no display is available). Returns the process exit status.
int RunHeadless(int argc, char **argv, bool printListing);
