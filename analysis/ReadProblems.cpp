/*
 * Turns what a scan missed into sentences; the status text is built from the same list as the
 * separate causes, so both name the same ones in the same order.
 */
#include "ReadProblems.h"

std::vector<std::string> DescribeReadProblems(const TReadProblems &p) {
    std::vector<std::string> causes;
    // Exactly 1 takes the singular: "1 record could not be read".
    if (p.UnreadableRecords > 0)
        causes.push_back(std::to_string(p.UnreadableRecords) + (p.UnreadableRecords == 1 ? " record" : " records") +
                         " could not be read");
    if (p.UnreachableMftBytes > 0)
        causes.push_back(std::to_string(p.UnreachableMftBytes) + (p.UnreachableMftBytes == 1 ? " byte" : " bytes") +
                         " of $MFT could not be reached");
    if (!p.SourceDamage.empty()) causes.push_back(p.SourceDamage);
    return causes;
}

std::string ReadProblemsStatus(const TReadProblems &p) {
    std::string text;
    for (const std::string &cause : DescribeReadProblems(p)) text += " \u2014 " + cause; // an em dash
    return text;
}
