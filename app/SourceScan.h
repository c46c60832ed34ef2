// A command-line source opened and scanned, as the export and the comparison
// both do it; each step answers with an exit status and says its failure.
#pragma once

#include <string>

class TVolumeAnalysis;
// Opens source as the next free drive (its shadow-copy store shadow, when
// not 0) and finds its volume; kExitOk with its letter.
int OpenDrive(const std::string &source, int partition, int shadow, char &letter);
// Scans the drive, with the progress line; each cause of what could not be
// read is said, and a volume of which nothing could be read fails.
int ScanDriveFor(const std::string &source, char letter, TVolumeAnalysis &analysis);
// status, or kExitIncomplete when the scan or the reads after it (an
// export's) found parts of the source damaged or unreadable.
int FinishedScan(int status, const std::string &source, const TVolumeAnalysis &analysis);
