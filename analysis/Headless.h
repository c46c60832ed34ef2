// What the export without a window needs of the analysis: a whole scan with
// every folder's path made, and the listing it writes.
#pragma once

#include "Analysis.h"
#include "Listing.h"

// ScanDrive for an export: the folder paths are made on the side while the
// scan's remaining steps run.
void ScanForExport(TVolumeAnalysis &analysis);

// The first listing of a scan (the volume-wide one), or with allDirs every
// directory (the listing options other than the unit and paths do not apply).
TListing FirstListing(const TVolumeAnalysis &analysis, const TListingOptions &options, bool allDirs);
