// How the program ends and reports: exit statuses, and every error as one
// line on standard error.
#pragma once

#include <string>

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;    // the source cannot be scanned, the export not written
constexpr int kExitUsage = 2;      // wrong command line
constexpr int kExitIncomplete = 3; // written, but parts of the source could not be read

// "volarix: WHAT: WHY", or "volarix: WHY" when what is empty; control
// characters in either are written as escapes, so the error stays one line.
void ReportError(const std::string &what, const std::string &why);
