#include "Headless.h"
#include "Diff.h"

#include "ExportTarget.h"
#include "ProgressLine.h"
#include "Report.h"
#include "SourceScan.h"
#include "TreemapPicture.h"

#include "analysis/BodyfileSink.h"
#include "analysis/CsvSink.h"
#include "analysis/Export.h"
#include "analysis/ExportWalk.h"
#include "analysis/Headless.h"
#include "analysis/NcduSink.h"
#include "analysis/SqliteSink.h"
#include "analysis/TypesSink.h"
#include "platform/MessageText.h"
#include "platform/drives/DriveTable.h"
#ifdef VOLARIX_UDISKS
#include "platform/drives/Udisks.h"
#endif
#include "platform/System.h"
#include "volume/VolumeUtils.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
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

// --drives: the volumes the Drive menu lists after the command line's
// sources, lettered from C as they would be without any.
int ListDrives() {
    std::string text;
    char letter = 'C';
    for (const platform::discovery::Volume &v : platform::discovery::Discover()) {
        if (letter > 'Z') break;
        // A label keeps to its field: controls are written as escapes.
        text += std::string(1, letter++) + ":\t" + platform::QuoteControls(v.Label) + "\t" +
                platform::QuoteControls(v.Device) + "\t" + std::to_string(v.Size) + "\t" +
                (v.Removable ? "removable" : "fixed") + "\t" + v.FileSystem + "\t" + v.FoundBy + "\t" +
                platform::discovery::OpenedHow(v) + "\n";
    }
    return Print(text.c_str());
}

// kExitOk when the command names an export and a source that may be used.
int CheckCommand(const TCommand &cmd, bool printListing) {
    if (int status = CheckTreemapCommand(cmd)) return status;
    if (!cmd.ExportGiven && !cmd.TreemapPngGiven && !printListing) {
        ReportError("", "no export file given (--export FILE)");
        return kExitUsage;
    }
    if (cmd.Source.empty()) {
        ReportError("", "no source given (see volarix --help)");
        return kExitUsage;
    }
    if (cmd.Format == TCommand::TFormat::Sqlite && cmd.ExportGiven && cmd.Export.empty()) {
        ReportError("", "the sqlite format needs a regular file (--export FILE)");
        return kExitUsage;
    }
    // Replacing the volume being read, or the file or disk under it, would
    // lose it: refuse before anything is written.
    const bool picture = cmd.TreemapPngGiven;
    const std::string &target = picture ? cmd.TreemapPng : cmd.Export;
    if (target.empty()) return kExitOk;
    const std::string other = picture ? "; choose another picture file" : "; choose another export file";
    if (platform::SameFile(cmd.Source, target)) {
        ReportError(target, "is the source being read" + other);
        return kExitUsage;
    }
    if (platform::SharesStorage(cmd.Source, target)) {
        ReportError(target, "shares its storage with the source being read" + other);
        return kExitUsage;
    }
    return kExitOk;
}

// The source as drive C: opened and its volume found before any output file
// is made. kExitOk with the drive's letter.
int OpenSource(const TCommand &cmd, char &letter) {
    platform::ResetDrives();
    platform::SetBareMftClusterSize(cmd.ClusterSize);
    return OpenDrive(cmd.Source, cmd.Partition, cmd.Shadow, letter);
}

int WriteListing(const TCommand &cmd, const TVolumeAnalysis &analysis, TExportTarget &output) {
    const TListing listing = FirstListing(analysis, cmd.Options, cmd.AllDirs);
    const std::string shownName = cmd.Export.empty() ? "standard output" : cmd.Export;
    return WriteTarget(output, shownName,
                       [&](std::FILE *out, std::string &) { return WriteExport(out, GridOf(analysis, listing)); });
}

TExportVolume DescribeVolume(const TCommand &cmd, const TVolumeAnalysis &analysis) {
    TExportVolume v;
    v.Source = cmd.Source;
    v.Root = analysis.RootPath;
    v.Label = GetVolumeLabel(analysis.RootPath);
    if (const auto drive = platform::FindDrive(analysis.RootPath[0])) {
        v.Serial = drive->Serial;
        v.VolumeRead = !drive->BareMft;
    }
    v.ClusterSize = analysis.ClusterSize;
    v.RecordSize = analysis.Volume() ? analysis.Volume()->BytesPerFileRecord : 0;
    v.RecordCount = analysis.FileIDs()->Count();
    v.UnreadableRecords = analysis.ReadProblems.UnreadableRecords;
    v.UnreachableMftBytes = static_cast<std::int64_t>(analysis.ReadProblems.UnreachableMftBytes);
    if (const TNTFSVolume *volume = analysis.Volume(); volume && volume->ClusterUse.Known) {
        const TClusterUse &use = volume->ClusterUse;
        v.ClusterUseKnown = true;
        v.ClustersInUse = use.InUse;
        v.ClustersMapped = use.Mapped;
        v.UnaccountedBytes = use.Unaccounted() * analysis.ClusterSize;
        v.FreeBytes = use.Free() * analysis.ClusterSize;
    }
    v.ScanTime = static_cast<std::int64_t>(std::time(nullptr));
    v.SourceDamage = analysis.ReadProblems.SourceDamage;
    // A saved scan is written again as the scan it holds.
    if (const TScanFacts *saved = analysis.SavedFacts()) {
        v.Source = saved->Source;
        v.Label = saved->Label;
        v.Serial = saved->Serial;
        v.VolumeRead = saved->VolumeRead;
        v.RecordSize = saved->RecordSize;
        v.Scanned = saved->Scanned;
        v.ClusterUseKnown = saved->ClusterUseKnown;
        v.ClustersInUse = saved->ClustersInUse;
        v.ClustersMapped = saved->ClustersMapped;
        v.UnaccountedBytes = saved->UnaccountedBytes;
        v.FreeBytes = saved->FreeBytes;
        if (saved->ScanTime > 0) v.ScanTime = saved->ScanTime;
    }
    return v;
}

// The whole volume in one of the formats other tools read.
int WriteVolume(const TCommand &cmd, const TVolumeAnalysis &analysis, TExportTarget &output) {
    const std::string shownName = cmd.Export.empty() ? "standard output" : cmd.Export;
    return WriteTarget(output, shownName, [&](std::FILE *out, std::string &why) {
        std::unique_ptr<TExportSink> sink;
        TSqliteSink *database = nullptr;
        switch (cmd.Format) {
        case TCommand::TFormat::Csv: sink = std::make_unique<TCsvSink>(out); break;
        case TCommand::TFormat::Ncdu: sink = std::make_unique<TNcduSink>(out, VOLARIX_VERSION); break;
        case TCommand::TFormat::Bodyfile: sink = std::make_unique<TBodyfileSink>(out); break;
        case TCommand::TFormat::Types: sink = std::make_unique<TTypesSink>(out); break;
        default:
            sink = std::unique_ptr<TExportSink>(database = new TSqliteSink(output.TempPath()));
            database->KeepRecords(analysis.FileIDs());
            break;
        }
        const bool written = TExportWalk(analysis).Run(DescribeVolume(cmd, analysis), {sink.get()});
        if (!written && database) why = database->Error();
        return written;
    });
}

// --shadow list: one line per shadow-copy store of the source's volume:
// its number, creation time (UTC) and size in bytes.
int ListShadowCopies(const TCommand &cmd) {
    if (cmd.Source.empty()) {
        ReportError("", "no source given (see volarix --help)");
        return kExitUsage;
    }
    std::string why;
    platform::ResetDrives();
    const std::vector<char> letters = platform::AddSource(cmd.Source, cmd.Partition, &why);
    std::vector<platform::sources::ShadowStore> stores;
    if (letters.empty() || !platform::ShadowStores(letters[0], stores, &why)) {
        ReportError(cmd.Source, why.empty() ? "cannot be opened" : why);
        return kExitFailure;
    }
    std::string text;
    for (const auto &s : stores)
        text += std::to_string(s.Number) + "  " + platform::sources::ShadowTimeText(s.CreationTime) + " UTC  " +
                std::to_string(s.Size) + "\n";
    return Print(text.c_str());
}

} // namespace

int RunHeadless(int argc, char **argv, bool printListing) {
    platform::UseBinaryStandardStreams();
    TCommand cmd;
    if (int status = ParseCommand(argc, argv, cmd)) return status;
    if (cmd.Help) return Print(UsageText());
    if (cmd.Version) return Print("volarix " VOLARIX_VERSION "\n");
#ifdef VOLARIX_UDISKS
    // Devices the user may not read open through the disk service; on a
    // terminal its password prompt is pkttyagent's.
    platform::udisks::Install(true);
#endif
    if (cmd.Drives) return ListDrives();
    if (cmd.ShadowList) return ListShadowCopies(cmd);
    if (cmd.DiffGiven) return RunDiff(cmd);
    if (int status = CheckCommand(cmd, printListing)) return status;
    char letter = 0;
    if (int status = OpenSource(cmd, letter)) return status;
    TExportTarget output;
    std::string why;
    const std::string &target = cmd.TreemapPngGiven ? cmd.TreemapPng : cmd.Export;
    if (!output.Prepare(target, why)) {
        ReportError(target, why);
        return kExitFailure;
    }
    // A database is written by name, under the temporary name of a regular file.
    if (cmd.Format == TCommand::TFormat::Sqlite && output.TempPath().empty()) {
        ReportError("", "the sqlite format needs a regular file (--export FILE)");
        return kExitUsage;
    }
    TVolumeAnalysis analysis;
    analysis.KeepRecordExtras = cmd.Format != TCommand::TFormat::Listing;
    analysis.OrderFiles = !analysis.KeepRecordExtras;
    analysis.Filter = cmd.Filter;
    if (int status = ScanDriveFor(cmd.Source, letter, analysis)) return status;
    // A filter never shrinks a total unsaid.
    if (cmd.Filter.Active()) ReportError("", DescribeFilterEffect(analysis.FilterEffect()));
    const int status = cmd.TreemapPngGiven                        ? WriteTreemapPicture(cmd, analysis, output)
                       : cmd.Format != TCommand::TFormat::Listing ? WriteVolume(cmd, analysis, output)
                                                                  : WriteListing(cmd, analysis, output);
    return FinishedScan(status, cmd.Source, analysis);
}
