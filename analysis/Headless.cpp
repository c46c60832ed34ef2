#include "Headless.h"

#include "platform/Workers.h"

void ScanForExport(TVolumeAnalysis &analysis) {
    // The export needs every folder's path: they are made on the side
    // while the scan's remaining steps run, and joined before the export.
    TWorkers folderPaths;
    analysis.Hooks.VolumeRead = [&] {
        if (analysis.FileIDs() && TWorkers::SecondCore())
            folderPaths.Start([table = analysis.FileIDs()](std::stop_token) { table->PrepareFolderPaths(); });
    };
    analysis.ScanDrive();
    folderPaths.Join();
}

TListing FirstListing(const TVolumeAnalysis &analysis, const TListingOptions &options, bool allDirs) {
    return allDirs ? BuildAllDirectoriesListing(analysis, options)
                   : BuildDirectoryListing(analysis, 0, analysis.RootPath, options);
}
