#include "Headless.h"

#include <thread>

void ScanForExport(TVolumeAnalysis &analysis) {
    // The export needs every folder's path: they are made on the side
    // while the scan's remaining steps run.
    std::thread folderPaths;
    analysis.Hooks.VolumeRead = [&] {
        if (analysis.FileIDs && std::thread::hardware_concurrency() > 1)
            folderPaths = std::thread([table = analysis.FileIDs.get()] { table->PrepareFolderPaths(); });
    };
    struct TJoin {
        std::thread &Thread;
        ~TJoin() {
            if (Thread.joinable()) Thread.join();
        }
    } join{folderPaths};
    analysis.ScanDrive();
}

TListing FirstListing(const TVolumeAnalysis &analysis, const TListingOptions &options, bool allDirs) {
    return allDirs ? BuildAllDirectoriesListing(analysis, options)
                   : BuildDirectoryListing(analysis, 0, analysis.RootPath, options);
}
