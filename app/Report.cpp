#include "Report.h"

#include <cstdio>

void ReportError(const std::string &what, const std::string &why) {
    std::fprintf(stderr, "volarix: %s%s%s\n", what.c_str(), what.empty() ? "" : ": ", why.c_str());
}
