// A filter over a scan: which files and folders the listings, sums, treemap
// and exports leave out. The same filter serves the command line and the
// window's filter line.
#pragma once

#include "volume/FileIDs.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Patterns are globs (`*` any run of characters, `?` one), matched without
// regard to case as NTFS names are. A pattern without `\` is matched against
// a file's name and hides files only; one with `\` is matched against whole
// paths (`C:\dir\name`; a pattern starting with `\` against the path below
// the drive) and, where it matches a folder, hides its whole subtree.
struct TScanFilter {
    // When any is given, a file passes only if it matches one of them: a
    // name pattern its name, a path pattern its path or a folder's above it.
    std::vector<std::string> Include;
    // A file or folder that matches any of these is hidden.
    std::vector<std::string> Exclude;
    // Files whose real size is below this many bytes are hidden.
    std::int64_t MinSize = 0;
    // File times (100 ns since 1601, UTC); 0 for none. A file passes when
    // modified before ModifiedBefore and at or after ModifiedAfter.
    std::int64_t ModifiedBefore = 0;
    std::int64_t ModifiedAfter = 0;

    bool Active() const {
        return !Include.empty() || !Exclude.empty() || MinSize > 0 || ModifiedBefore != 0 || ModifiedAfter != 0;
    }
    bool operator==(const TScanFilter &) const = default;
};

// What a filter hides: the files (folders aside) and their real size.
struct TFilterEffect {
    std::int64_t Files = 0;
    std::int64_t Bytes = 0;
};

// One flag per entry of the table (1: hidden); empty when the filter hides
// nothing by its nature (no pattern, size or time given). Extension records follow their
// base record; the root is never hidden. driveLetter makes the paths path
// patterns are matched against.
std::vector<std::uint8_t> HiddenEntries(const TFileIDs &table, const TScanFilter &filter, char driveLetter,
                                        TFilterEffect &effect);

// Whether text matches the glob pattern; both are case-folded already.
bool GlobMatches(std::string_view pattern, std::string_view text);

// A size as the command line and the filter line take it: bytes, or a number
// with K, M or G (1024-based). False for anything else.
bool ParseFilterSize(std::string_view text, std::int64_t &bytes);
// An ISO 8601 date or time in UTC ("2024-05-01", "2024-05-01T12:30",
// "2024-05-01 12:30:15Z") as a file time. False for anything else.
bool ParseFilterTime(std::string_view text, std::int64_t &fileTime);
// The patterns of a filter line: separated by spaces, a leading `!`
// excludes; the filter's own patterns are replaced.
void SetFilterPatterns(std::string_view line, TScanFilter &filter);
