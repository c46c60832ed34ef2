// The command line of the export without a window.
#pragma once

#include "analysis/Listing.h"
#include "analysis/ScanFilter.h"

#include <cstdint>
#include <string>

struct TCommand {
    std::string Export; // empty: standard output
    bool ExportGiven = false;
    TListingOptions Options;
    bool AllDirs = false;
    int Partition = 0;
    std::uint32_t ClusterSize = 4096; // of a bare $MFT's volume
    int Shadow = 0;                   // the shadow-copy store to read (from 1), 0 for the volume
    bool ShadowList = false;          // --shadow list: print the stores instead
    std::string Source;
    // The export's format: the listing, or the whole volume for another tool.
    enum class TFormat { Listing, Csv, Ncdu, Sqlite, Bodyfile, Types } Format = TFormat::Listing;
    bool Help = false, Version = false;
    bool Drives = false; // --drives: print the machine's volumes the Drive menu lists
    // The treemap: --treemap-png FILE [--size WxH]; --treemap opens the window with it shown.
    std::string TreemapPng; // empty: standard output
    bool TreemapPngGiven = false;
    int TreemapWidth = 1600, TreemapHeight = 1000;
    bool SizeGiven = false;
    bool Treemap = false;
    // --diff OLD: compare the scan of OLD with Source's, the newer one.
    std::string DiffOld;
    bool DiffGiven = false;
    // --include, --exclude, --min-size, --modified-before, --modified-after.
    TScanFilter Filter;
};

// kExitOk when the command line is sound, kExitUsage (after saying why) when not.
int ParseCommand(int argc, char **argv, TCommand &cmd);
// The text of --help.
const char *UsageText();
// True when the arguments ask for the command line rather than the window.
bool WantsHeadless(int argc, char **argv);
