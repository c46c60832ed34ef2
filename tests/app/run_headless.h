// The headless command run in this process, with what it printed.
#pragma once

#include "app/Headless.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

// Runs RunHeadless on a C-style argument vector with both output streams captured; GoogleTest
// allows one capture per stream at a time, so calls must not overlap.
struct TRun {
    int Status;
    std::string Out, Err;
};

inline TRun Volarix(std::vector<std::string> args, bool printListing = false) {
    args.insert(args.begin(), "volarix");
    std::vector<char *> argv;
    // The pointers go into the strings of args, so they are taken after the insert, which moves
    // them.
    for (std::string &s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = RunHeadless(static_cast<int>(args.size()), argv.data(), printListing);
    std::fflush(stdout);
    TRun r{status, "", ""};
    r.Out = testing::internal::GetCapturedStdout();
    r.Err = testing::internal::GetCapturedStderr();
    return r;
}
