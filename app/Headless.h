// The command line without a window: export of the first listing after a scan.
#pragma once

#include "Command.h"

// Runs `volarix --export FILE [options] SOURCE`, --help and --version; with
// printListing, `volarix SOURCE` prints the first listing to standard output
// (used where no display is available). Returns the process exit status.
int RunHeadless(int argc, char **argv, bool printListing);

class TVolumeAnalysis;
// The steps the export and the comparison share, each an exit status.
// Opens source as the next free drive (its shadow-copy store shadow, when
// not 0) and finds its volume; kExitOk with its letter.
int OpenDrive(const std::string &source, int partition, int shadow, char &letter);
// Scans the drive, with the progress line; each cause of what could not be
// read is said, and a volume of which nothing could be read fails.
int ScanDriveFor(const std::string &source, char letter, TVolumeAnalysis &analysis);
// status, or kExitIncomplete when the scan or the reads after it (an
// export's) found parts of the source damaged or unreadable.
int FinishedScan(int status, const std::string &source, const TVolumeAnalysis &analysis);

// `volarix --diff OLD --export FILE [--format listing|csv] [--files] NEW`.
int RunDiff(const TCommand &cmd);
