// Every seed and every input that once broke a fuzz target, run through the
// same bodies the libFuzzer programs use.
#include "targets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#ifndef VOLARIX_FUZZ_DIR
#error "VOLARIX_FUZZ_DIR must name the fuzz folder"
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

class Replay : public ::testing::TestWithParam<FuzzTarget> {};

TEST_P(Replay, CorpusAndRegressionInputsRunClean) {
    const FuzzTarget &t = GetParam();
    std::vector<fs::path> corpus = InputsOf(t.Name, "corpus");
    std::vector<fs::path> regressions = InputsOf(t.Name, "regressions");
    EXPECT_FALSE(corpus.empty()) << "no seeds for " << t.Name;
    corpus.insert(corpus.end(), regressions.begin(), regressions.end());
    for (const fs::path &p : corpus) {
        SCOPED_TRACE(p.string());
        std::ifstream f(p, std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_EQ(t.Run(bytes.data(), bytes.size()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(FuzzTargets, Replay, ::testing::ValuesIn(kFuzzTargets),
                         [](const ::testing::TestParamInfo<FuzzTarget> &info) { return std::string(info.param.Name); });

} // namespace
