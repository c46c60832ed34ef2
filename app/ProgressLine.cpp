#include "ProgressLine.h"

#include "platform/System.h"

#include <cstdio>

TProgressLine::TProgressLine(const TVolumeAnalysis &a) : a_(a), enabled_(platform::ErrorIsTerminal()) {}

void TProgressLine::Install(TAnalysisHooks &hooks) {
    if (!enabled_) return;
    hooks.Progressed = [this](const TScanProgress &p) { Show(p); };
    hooks.Pump = [this] {
        // Called once per record: look at the clock only now and then.
        if (++calls_ % 64 == 0) Draw(false);
        return true;
    };
}

void TProgressLine::Show(const TScanProgress &p) {
    static const char kSpinner[] = "-\\|/";
    switch (p.Step) {
    case TScanStep::ReadStarted: phase_ = a_.RootPath; break;
    case TScanStep::Enumerating: phase_ = "enumerating files"; break;
    case TScanStep::ParsingDirectories: phase_ = "parsing directories"; break;
    case TScanStep::CalculatingSizes: phase_ = "calculating real file size"; break;
    case TScanStep::SortingFiles:
        phase_ = std::string("Sorting files ... ") + kSpinner[p.SortTurns % 4];
        showBar_ = false;
        Draw(false);
        return;
    case TScanStep::ReadDone: return;
    }
    Draw(true);
}

void TProgressLine::Clear() {
    if (!enabled_ || !drawn_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
}

void TProgressLine::Draw(bool force) {
    const auto now = std::chrono::steady_clock::now();
    if (!force && drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    drawn_ = true;
    std::string text = "\r\033[K" + phase_;
    if (showBar_ && a_.Volume()) {
        double progress = a_.Volume()->Progress;
        if (progress < 0) progress = 0;
        if (progress > 100) progress = 100;
        const int width = 30, filled = static_cast<int>(progress * width / 100);
        text += " [" + std::string(static_cast<std::size_t>(filled), '#') +
                std::string(static_cast<std::size_t>(width - filled), '.') + "] ";
        text += std::to_string(static_cast<int>(progress)) + "%";
    }
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}
