#include "Headless.h"

#include "ExportTarget.h"
#include "ProgressLine.h"
#include "Report.h"

#include "analysis/Export.h"
#include "analysis/Headless.h"
#include "platform/DriveTable.h"
#include "platform/System.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifndef VOLARIX_VERSION
#define VOLARIX_VERSION "0.0.0"
#endif

namespace {

int Print(const char *text) {
    std::fputs(text, stdout);
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}

// kExitOk when the command names an export and a source that may be used.
int CheckCommand(const TCommand &cmd, bool printListing) {
    if (!cmd.ExportGiven && !printListing) {
        ReportError("", "no export file given (--export FILE)");
        return kExitUsage;
    }
    if (cmd.Source.empty()) {
        ReportError("", "no source given (see volarix --help)");
        return kExitUsage;
    }
    // Replacing the volume being read would lose it: refuse before anything is written.
    if (cmd.ExportGiven && cmd.Export != "-" && platform::SameFile(cmd.Source, cmd.Export)) {
        ReportError(cmd.Export, "is the source being read; choose another export file");
        return kExitUsage;
    }
    return kExitOk;
}

// The source as drive C, scanned; kExitOk when its tables are there.
int ScanSource(const TCommand &cmd, TVolumeAnalysis &analysis) {
    std::string why;
    platform::ResetDrives();
    const std::vector<char> letters = platform::AddSource(cmd.Source, cmd.Partition, &why);
    if (letters.empty()) {
        ReportError(cmd.Source, why.empty() ? "cannot be opened" : why);
        return kExitFailure;
    }
    why = platform::DescribeProblem(letters[0]);
    if (!why.empty()) {
        ReportError(cmd.Source, why);
        return kExitFailure;
    }
    if (!analysis.ChooseDrive(std::string(1, letters[0]) + ":\\")) {
        ReportError(cmd.Source, "cannot be opened as a volume");
        return kExitFailure;
    }
    {
        TProgressLine progress(analysis);
        progress.Install(analysis.Hooks);
        ScanForExport(analysis);
    }
    if (!analysis.ScanDone || !analysis.FileIDs || analysis.FileIDs->Count() == 0) {
        ReportError(cmd.Source, "no file records could be read");
        return kExitFailure;
    }
    return kExitOk;
}

int WriteListing(const TCommand &cmd, const TVolumeAnalysis &analysis, TExportTarget &output) {
    const TListing listing = FirstListing(analysis, cmd.Options, cmd.AllDirs);
    const std::string shownName = cmd.Export.empty() ? "standard output" : cmd.Export;
    std::string why;
    std::FILE *out = output.Open(why);
    if (!out) {
        ReportError(shownName, why);
        return kExitFailure;
    }
    if (!WriteExport(out, GridOf(analysis, listing))) {
        ReportError(shownName, std::strerror(errno ? errno : EIO));
        output.Discard();
        return kExitFailure;
    }
    if (!output.Finish(why)) {
        ReportError(shownName, why);
        output.Discard();
        return kExitFailure;
    }
    return kExitOk;
}

} // namespace

int RunHeadless(int argc, char **argv, bool printListing) {
    platform::UseBinaryStandardStreams();
    TCommand cmd;
    if (int status = ParseCommand(argc, argv, cmd)) return status;
    if (cmd.Help) return Print(UsageText());
    if (cmd.Version) return Print("volarix " VOLARIX_VERSION "\n");
    if (int status = CheckCommand(cmd, printListing)) return status;
    TExportTarget output;
    std::string why;
    if (!output.Prepare(cmd.Export, why)) {
        ReportError(cmd.Export, why);
        return kExitFailure;
    }
    TVolumeAnalysis analysis;
    if (int status = ScanSource(cmd, analysis)) return status;
    return WriteListing(cmd, analysis, output);
}
