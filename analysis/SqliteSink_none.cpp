// A build without the SQLite library (the Windows cross build): the database
// export fails with the reason.
#include "SqliteSink.h"

TSqliteSink::~TSqliteSink() = default;

bool TSqliteSink::Begin(const TExportVolume &) {
    error_ = "this build of the program has no SQLite library";
    return false;
}

bool TSqliteSink::Finish() { return false; }

bool TSqliteSink::Row(const TExportEntry &) { return false; }
