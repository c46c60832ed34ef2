// Every seed and every input that once broke a fuzz target, run through the
// same bodies the libFuzzer programs use. A broken bound in a body aborts the
// program, and so does a sanitizer's finding in the sanitizer build: either
// fails the run. Besides, each input must still lead where it was made to.
#include "targets.h"
#include "test_util.h"

#include "analysis/SavedScan.h"
#include "platform/drives/DriveTable.h"
#include "platform/standin/winapi.h"
#include "volume/NTFSQuery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <vector>

#ifndef VOLARIX_FUZZ_DIR
#error "VOLARIX_FUZZ_DIR must name the fuzz folder"
#endif
#ifndef VOLARIX_FUZZ_TEMPLATE
#error "VOLARIX_FUZZ_TEMPLATE must name the record target's template volume"
#endif

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> InputsOf(const std::string &target, const char *kind) {
    std::vector<fs::path> files;
    fs::path dir = fs::path(VOLARIX_FUZZ_DIR) / kind / target;
    if (!fs::is_directory(dir)) return files;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.is_regular_file() && e.path().filename().string()[0] != '.') files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

// What the platform layer and the scan make of an image.
struct Outcome {
    std::size_t Drives = 0, Usable = 0;
    std::int32_t FewestEntries = -1; // of the usable drives' scans
    std::string Error;
};

Outcome OutcomeOf(const std::string &bytes) {
    const std::string path = TempDir() + "/input.img";
    WriteFileBytes(path, bytes);
    Outcome o;
    platform::ResetDrives();
    const std::vector<char> letters = platform::AddSource(path, 0, &o.Error);
    o.Drives = letters.size();
    for (char letter : letters) {
        if (!platform::DescribeProblem(letter).empty()) continue;
        ++o.Usable;
        TNTFSVolume volume(std::string(1, letter) + ":\\");
        TFileIDs table;
        volume.EnumerateFiles(table, nullptr);
        if (o.FewestEntries < 0 || table.Count() < o.FewestEntries) o.FewestEntries = table.Count();
    }
    platform::ResetDrives();
    return o;
}

// Usable NTFS volumes in each whole-image seed; the seeds are cut from the
// fixtures, so a seed that stops reaching $MFT would fuzz nothing.
const std::map<std::string, std::size_t> kUsableInSeed = {
    {"basic_head", 1},   {"clus512_head", 1},     {"clus64k_head", 1},     {"rec4k_head", 1},
    {"mftfrag_head", 1}, {"disk_mbr_compact", 1}, {"disk_gpt_compact", 2}, {"fat32_head", 0},
    {"random_head", 0},  {"clus512_mft", 1},      {"clus64k_mft", 1},      {"rec4k_mft", 1},
};

// A saved scan's seed is read whole; any input is a drive or a reason.
void ExpectSavedOutcome(const std::string &bytes, bool seed) {
    TSavedScan scan;
    std::string why;
    const bool read = ReadSavedScanBytes(bytes, scan, why);
    EXPECT_TRUE(read || !why.empty()) << "neither a scan nor a reason";
    if (!seed) return;
    EXPECT_TRUE(read) << why;
    EXPECT_GT(read ? scan.Table->Count() : 0, 0);
}

void ExpectOutcome(const std::string &target, const fs::path &input, const std::string &bytes, bool seed) {
    if (target.rfind("saved_", 0) == 0) return ExpectSavedOutcome(bytes, seed);
    const Outcome o = OutcomeOf(bytes);
    EXPECT_TRUE(o.Drives > 0 || !o.Error.empty()) << "neither a drive nor a reason";
    if (!seed) return;
    const auto usable = kUsableInSeed.find(input.filename().string());
    ASSERT_NE(usable, kUsableInSeed.end()) << "a seed without a known outcome";
    EXPECT_EQ(o.Usable, usable->second);
    // The scan's seeds hold the whole $MFT of their volumes.
    if (target == "scan") {
        EXPECT_GT(o.FewestEntries, 16);
    }
}

class Replay : public ::testing::TestWithParam<FuzzTarget> {};

TEST_P(Replay, CorpusAndRegressionInputsRunCleanAndLeadWhereTheyWereMadeTo) {
    const FuzzTarget &t = GetParam();
    const std::vector<fs::path> corpus = InputsOf(t.Name, "corpus");
    const std::vector<fs::path> regressions = InputsOf(t.Name, "regressions");
    EXPECT_FALSE(corpus.empty()) << "no seeds for " << t.Name;
    std::vector<std::pair<fs::path, bool>> inputs;
    for (const fs::path &p : corpus) inputs.push_back({p, true});
    for (const fs::path &p : regressions) inputs.push_back({p, false});
    for (const auto &[p, seed] : inputs) {
        SCOPED_TRACE(p.string());
        const std::string bytes = ReadFileBytes(p.string());
        ASSERT_EQ(bytes.size(), fs::file_size(p)) << "the input was not read whole";
        t.Run(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
        EXPECT_EQ(win::GetLogicalDrives(), 0u) << "the body left its drives behind";
        // A record is spliced into the template volume; only whole images
        // are volumes of their own.
        if (std::string(t.Name) != "record") ExpectOutcome(t.Name, p, bytes, seed);
    }
    if (std::string(t.Name) == "record") {
        // The volume every record input lands in scans as it is.
        const Outcome o = OutcomeOf(ReadFileBytes(VOLARIX_FUZZ_TEMPLATE));
        EXPECT_EQ(o.Usable, 1u);
        EXPECT_GT(o.FewestEntries, 16);
    }
}

INSTANTIATE_TEST_SUITE_P(FuzzTargets, Replay, ::testing::ValuesIn(kFuzzTargets),
                         [](const ::testing::TestParamInfo<FuzzTarget> &test) { return std::string(test.param.Name); });

} // namespace
