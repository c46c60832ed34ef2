#include "SourceScan.h"
#include "ProgressLine.h"
#include "Report.h"
#include "analysis/Analysis.h"
#include "analysis/Headless.h"
#include "platform/drives/DriveTable.h"

#include <string>
#include <vector>

int OpenDrive(const std::string &source, int partition, int shadow, char &letter) {
    std::string why;
    const std::vector<char> letters = platform::AddSource(source, partition, &why);
    if (letters.empty()) {
        ReportError(source, why.empty() ? "cannot be opened" : why);
        return kExitFailure;
    }
    if (shadow > 0 && !platform::UseShadowStore(letters[0], shadow, &why)) {
        ReportError(source, why);
        return kExitFailure;
    }
    why = platform::DescribeProblem(letters[0]);
    if (!why.empty()) {
        ReportError(source, why);
        return kExitFailure;
    }
    letter = letters[0];
    return kExitOk;
}

int ScanDriveFor(const std::string &source, char letter, TVolumeAnalysis &analysis) {
    if (!analysis.ChooseDrive(std::string(1, letter) + ":\\")) {
        ReportError(source, analysis.FailureReason.empty() ? "cannot be opened as a volume" : analysis.FailureReason);
        return kExitFailure;
    }
    {
        TProgressLine progress(analysis);
        progress.Install(analysis.Hooks);
        ScanForExport(analysis);
    }
    // A saved scan's file that could not be read again.
    if (!analysis.FailureReason.empty()) {
        ReportError(source, analysis.FailureReason);
        return kExitFailure;
    }
    const std::vector<std::string> problems = DescribeReadProblems(analysis.ReadProblems);
    // A damaged volume of which no more than the root's record (or its
    // stand-in) is left has nothing to export either.
    const std::int32_t left = analysis.FileIDs() ? analysis.FileIDs()->Count() : 0;
    if (!analysis.ScanDone || left == 0 || (left == 1 && analysis.ReadProblems.UnreadableRecords > 0)) {
        std::string text = "no file records could be read";
        for (std::size_t k = 0; k < problems.size(); ++k) text += (k ? "; " : " (") + problems[k];
        ReportError(source, problems.empty() ? text : text + ")");
        return kExitFailure;
    }
    // What is written leaves out what could not be read: each cause is said.
    for (const std::string &cause : problems) ReportError(source, cause);
    return kExitOk;
}

int FinishedScan(int status, const std::string &source, const TVolumeAnalysis &analysis) {
    if (status != kExitOk) return status;
    // A saved scan's damage is the one it was saved with, said after the read.
    const std::string damage =
        analysis.SavedFacts() ? analysis.ReadProblems.SourceDamage : platform::SourceDamage(analysis.RootPath[0]);
    if (damage != analysis.ReadProblems.SourceDamage) ReportError(source, damage);
    return damage.empty() && !analysis.ReadProblems.Any() ? kExitOk : kExitIncomplete;
}
