// Progress of a scan on a terminal: phase, bar and percent, at most ten times
// a second; nothing when standard error is not a terminal.
#pragma once

#include "analysis/Analysis.h"

#include <chrono>
#include <cstdint>
#include <string>

class TProgressLine {
public:
    explicit TProgressLine(const TVolumeAnalysis &a);
    ~TProgressLine() { Clear(); }
    TProgressLine(const TProgressLine &) = delete;
    TProgressLine &operator=(const TProgressLine &) = delete;

    // Lends the scan the hooks that draw the line.
    void Install(TAnalysisHooks &hooks);
    // Takes the line off the terminal.
    void Clear();

private:
    void Show(const TScanProgress &progress);
    void Draw(bool force);

    const TVolumeAnalysis &a_;
    bool enabled_;
    bool drawn_ = false;
    bool showBar_ = true;
    std::uint64_t calls_ = 0;
    std::string phase_;
    std::chrono::steady_clock::time_point last_{};
};
