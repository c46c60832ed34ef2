#include "Report.h"

#include "platform/MessageText.h"

#include <cstdio>

void ReportError(const std::string &what, const std::string &why) {
    const std::string line = what.empty() ? why : what + ": " + why;
    std::fprintf(stderr, "volarix: %s\n", platform::QuoteControls(line).c_str());
}
