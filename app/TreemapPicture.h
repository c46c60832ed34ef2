// --treemap-png: the scanned volume's treemap written as a PNG picture, with
// no display needed.
#pragma once

#include "Command.h"
#include "ExportTarget.h"

// kExitOk, or kExitUsage (after saying why) when the treemap options do not fit.
int CheckTreemapCommand(const TCommand &cmd);
// Writes the picture of the volume root; errors as the export's.
int WriteTreemapPicture(const TCommand &cmd, const TVolumeAnalysis &analysis, TExportTarget &output);
