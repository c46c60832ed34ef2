// What a scan could not read of its volume: counted and reported, never
// silent. The window follows its status text with it, the command line
// writes a line per cause and ends with its own status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TReadProblems {
    // Records in use that could not be read (an input/output error, or bytes
    // past the end of the source): left out of the tables.
    std::int64_t UnreadableRecords = 0;
    // Bytes of $MFT's records past the end of the source or in no run of it.
    std::uint64_t UnreachableMftBytes = 0;
    // What the source's container found damaged under the bytes it returned
    // (ByteSource::Damage), one sentence; empty when nothing.
    std::string SourceDamage;
    bool Any() const { return UnreadableRecords > 0 || UnreachableMftBytes > 0 || !SourceDamage.empty(); }
};

// One sentence per cause ("12 records could not be read"); none for a sound scan.
std::vector<std::string> DescribeReadProblems(const TReadProblems &problems);
// What follows a status text: " — " before each cause; empty for a sound scan.
std::string ReadProblemsStatus(const TReadProblems &problems);
