// Files grouped by their name's extension: how many, and the three sizes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct TFileType {
    std::string Extension; // case-folded, without the dot; empty for none
    std::int64_t Files = 0;
    std::int64_t RealSize = 0, AllocatedSize = 0, UsedSize = 0;
};

// Simple case folding, code point by code point, as NTFS compares names
// without regard to case; where the build has no ICU (the Windows command
// line) only A to Z are folded.
std::string FoldCase(std::string_view text);

// The extension of a file name as the file manager shows it: the text after
// the last dot, case-folded so that "A.DLL" and "b.dll" count together;
// empty when the name holds no dot or ends with one.
std::string ExtensionOf(std::string_view name);

class TFileTypeTally {
public:
    void Add(std::string_view name, std::int64_t real, std::int64_t allocated, std::int64_t used);
    // Largest real size first, then by extension.
    std::vector<TFileType> Table() const;
    std::int64_t TotalRealSize() const { return totalReal_; }

private:
    std::unordered_map<std::string, TFileType> byExtension_;
    std::int64_t totalReal_ = 0;
};

// A type's share of all files' real size in hundredths of a percent, rounded.
std::int64_t ShareHundredths(std::int64_t part, std::int64_t whole);
