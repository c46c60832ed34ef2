// `volarix --diff OLD --export FILE NEW`: what changed between two scans.
#include "Diff.h"
#include "ExportTarget.h"
#include "Report.h"
#include "SourceScan.h"

#include "analysis/ScanDiff.h"
#include "platform/System.h"
#include "platform/drives/DriveTable.h"

#include <cstdio>
#include <string>

namespace {

int Refuse(const std::string &why) {
    ReportError("", why);
    return kExitUsage;
}

// kExitOk when the command names an export, both sources and options the
// comparison takes; the export file may be neither source.
int CheckDiffCommand(const TCommand &cmd) {
    if (!cmd.ExportGiven) return Refuse("no export file given (--export FILE)");
    if (cmd.Source.empty()) return Refuse("no newer source given (volarix --diff OLD --export FILE NEW)");
    if (cmd.Format != TCommand::TFormat::Listing && cmd.Format != TCommand::TFormat::Csv)
        return Refuse("a comparison is written as listing or csv");
    if (cmd.TreemapPngGiven || cmd.AllDirs || !cmd.Options.IncludePath || !cmd.Options.ShowDirectories)
        return Refuse("--treemap-png, --all-dirs, --no-path and --no-dirs do not apply to --diff");
    // A comparison of what a filter lets pass would call hidden files removed.
    if (cmd.Filter.Active()) return Refuse("the filter options do not apply to --diff");
    if (cmd.Export.empty()) return kExitOk;
    for (const std::string *source : {&cmd.DiffOld, &cmd.Source}) {
        if (platform::SameFile(*source, cmd.Export)) {
            ReportError(cmd.Export, "is the source being read; choose another export file");
            return kExitUsage;
        }
        if (platform::SharesStorage(*source, cmd.Export)) {
            ReportError(cmd.Export, "shares its storage with the source being read; choose another export file");
            return kExitUsage;
        }
    }
    return kExitOk;
}

int WriteDiff(const TCommand &cmd, const TScanDiff &diff, TExportTarget &output) {
    const std::string shownName = cmd.Export.empty() ? "standard output" : cmd.Export;
    return WriteTarget(output, shownName, [&](std::FILE *out, std::string &) {
        std::string text;
        if (cmd.Format == TCommand::TFormat::Csv) AppendDiffCsv(diff, text);
        else
            AppendDiffListing(diff, cmd.Options.SizeUnit, TNumberFormat::System(), text);
        return std::fwrite(text.data(), 1, text.size(), out) == text.size();
    });
}

} // namespace

int RunDiff(const TCommand &cmd) {
    if (int status = CheckDiffCommand(cmd)) return status;
    // Both sides are opened, and their volumes found, before the output
    // file is made; the shadow copy is the older state of a volume.
    platform::ResetDrives();
    platform::SetBareMftClusterSize(cmd.ClusterSize);
    char older = 0, newer = 0;
    if (int status = OpenDrive(cmd.DiffOld, cmd.Partition, cmd.Shadow, older)) return status;
    if (int status = OpenDrive(cmd.Source, cmd.Partition, 0, newer)) return status;
    TExportTarget output;
    std::string why;
    if (!output.Prepare(cmd.Export, why)) {
        ReportError(cmd.Export, why);
        return kExitFailure;
    }
    TVolumeAnalysis before, after;
    before.OrderFiles = after.OrderFiles = false;
    if (int status = ScanDriveFor(cmd.DiffOld, older, before)) return status;
    if (int status = ScanDriveFor(cmd.Source, newer, after)) return status;
    const TScanDiff diff = CompareScans(before, after, cmd.Options.ShowFiles, "C:");
    if (diff.MatchedByPath) {
        const bool oldLacks = !before.FileIDs()->SequencesKnown;
        ReportError(oldLacks ? cmd.DiffOld : cmd.Source,
                    "the scan keeps no sequence numbers; entries are matched by path, and moves are not told");
    }
    const int status = WriteDiff(cmd, diff, output);
    const int first = FinishedScan(status, cmd.DiffOld, before);
    const int second = FinishedScan(status, cmd.Source, after);
    return first != kExitOk ? first : second;
}
