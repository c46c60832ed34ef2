// A build without QtGui (the Windows cross build) draws no pictures: the
// picture options are refused as wrong usage.
#include "TreemapPicture.h"

#include "Report.h"

int CheckTreemapCommand(const TCommand &cmd) {
    if (!cmd.TreemapPngGiven && !cmd.SizeGiven) return kExitOk;
    ReportError("", "this build of the program draws no treemap pictures");
    return kExitUsage;
}

int WriteTreemapPicture(const TCommand &, const TVolumeAnalysis &, TExportTarget &) { return kExitFailure; }
