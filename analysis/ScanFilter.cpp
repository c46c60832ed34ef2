#include "ScanFilter.h"

#include "FileTypes.h"

#include "platform/Utf.h"

#include <cmath>
#include <limits>

namespace {

// The patterns of one kind, case-folded, by what they are matched against.
struct TPatterns {
    std::vector<std::string> Names, Paths;
    explicit TPatterns(const std::vector<std::string> &given) {
        for (const std::string &p : given) {
            std::string folded = FoldCase(p);
            if (folded.find('\\') == std::string::npos) Names.push_back(std::move(folded));
            // Below the drive: any drive letter.
            else if (folded.front() == '\\')
                Paths.push_back("?:" + folded);
            else
                Paths.push_back(std::move(folded));
        }
    }
    bool Empty() const { return Names.empty() && Paths.empty(); }
};

bool AnyMatches(const std::vector<std::string> &patterns, std::string_view text) {
    for (const std::string &p : patterns)
        if (GlobMatches(p, text)) return true;
    return false;
}

// Length of the UTF-8 sequence a byte starts (1 for a stray byte).
std::size_t SequenceLength(unsigned char c) { return c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4; }

// Decides entry by entry; a folder's verdict and, when path patterns are
// given, its folded path are kept for the entries below it.
class THider {
public:
    THider(const TFileIDs &table, const TScanFilter &filter, char driveLetter)
        : table_(table), filter_(filter), include_(filter.Include), exclude_(filter.Exclude),
          paths_(!include_.Paths.empty() || !exclude_.Paths.empty()),
          drive_(FoldCase(std::string(1, driveLetter) + ":")), state_(table.Items.size(), kUnknown),
          slot_(paths_ ? table.Items.size() : 0, -1) {}

    bool FileHidden(std::int32_t i, std::int64_t realSize) {
        const TFileID &e = table_.Items[static_cast<std::size_t>(i)];
        if (realSize < filter_.MinSize) return true;
        const std::int64_t modified = table_.Details[static_cast<std::size_t>(i)].ModificationTime;
        if (filter_.ModifiedBefore != 0 && modified >= filter_.ModifiedBefore) return true;
        if (filter_.ModifiedAfter != 0 && modified < filter_.ModifiedAfter) return true;
        const std::int8_t above = StateOf(e.PathParent);
        if (above & kCut) return true;
        if (include_.Empty() && exclude_.Empty()) return false;
        name_ = FoldedName(i);
        if (paths_) path_ = std::string(ParentPath(e.PathParent)) + name_;
        // The name without its leading "\".
        const std::string_view name = std::string_view(name_).substr(name_.empty() ? 0 : 1);
        if (AnyMatches(exclude_.Names, name) || AnyMatches(exclude_.Paths, path_)) return true;
        if (include_.Empty() || (above & kIncluded)) return false;
        return !AnyMatches(include_.Names, name) && !AnyMatches(include_.Paths, path_);
    }
    bool FolderHidden(std::int32_t i) { return (StateOf(i) & kCut) != 0; }

private:
    static constexpr std::int8_t kUnknown = -1, kOnChain = -2, kCut = 1, kIncluded = 2;
    const TFileIDs &table_;
    const TScanFilter &filter_;
    const TPatterns include_, exclude_;
    const bool paths_;
    const std::string drive_;
    std::vector<std::int8_t> state_;
    std::vector<std::int32_t> slot_; // by entry, into folderPaths_
    std::vector<std::string> folderPaths_;
    std::vector<std::int32_t> chain_;
    std::string name_, path_;

    // The raw name ("\name"), folded.
    std::string FoldedName(std::int32_t i) const {
        std::string utf8;
        platform::AppendWtf8(table_.RawName(i), utf8);
        return FoldCase(utf8);
    }
    std::string_view ParentPath(std::int32_t up) const {
        return up >= 0 && slot_[static_cast<std::size_t>(up)] >= 0
                   ? std::string_view(folderPaths_[static_cast<std::size_t>(slot_[static_cast<std::size_t>(up)])])
                   : std::string_view(drive_);
    }

    // The verdict of folder k, made for the folders above it first; a chain
    // that loops (a damaged volume) starts where it would repeat.
    std::int8_t StateOf(std::int32_t k) {
        if (k < 0) return 0;
        if (state_[static_cast<std::size_t>(k)] >= 0) return state_[static_cast<std::size_t>(k)];
        chain_.clear();
        std::int32_t cur = k;
        while (cur >= 0 && state_[static_cast<std::size_t>(cur)] == kUnknown) {
            state_[static_cast<std::size_t>(cur)] = kOnChain;
            chain_.push_back(cur);
            cur = table_.Items[static_cast<std::size_t>(cur)].PathParent;
        }
        std::int32_t up = cur >= 0 && state_[static_cast<std::size_t>(cur)] >= 0 ? cur : -1;
        for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
            Decide(*it, up);
            up = *it;
        }
        return state_[static_cast<std::size_t>(k)];
    }

    void Decide(std::int32_t k, std::int32_t up) {
        std::int8_t s = up >= 0 ? state_[static_cast<std::size_t>(up)] : 0;
        if (paths_) {
            std::string path = std::string(ParentPath(up)) + FoldedName(k);
            if (AnyMatches(exclude_.Paths, path)) s |= kCut;
            if (AnyMatches(include_.Paths, path)) s |= kIncluded;
            slot_[static_cast<std::size_t>(k)] = static_cast<std::int32_t>(folderPaths_.size());
            folderPaths_.push_back(std::move(path));
        }
        state_[static_cast<std::size_t>(k)] = s;
    }
};

bool IsFolder(const TFileID &e) { return e.Kind == KIND_DIRECTORY || e.Kind == KIND_EXTEND; }

} // namespace

std::vector<std::uint8_t> HiddenEntries(const TFileIDs &table, const TScanFilter &filter, char driveLetter,
                                        TFilterEffect &effect) {
    effect = {};
    const std::size_t n = table.Items.size();
    if (!filter.Active() || table.Details.size() != n) return {};
    std::vector<std::uint8_t> hidden(n, 0);
    // A file's real size with its extension records'.
    const std::vector<std::int32_t> index = IndexByAscendingID(table.Items);
    auto entryOf = [&](std::int64_t id) -> std::int32_t {
        if (!index.empty()) return id >= 0 && id < static_cast<std::int64_t>(index.size()) ? index[id] : -1;
        return id >= 0 && id <= std::numeric_limits<std::int32_t>::max()
                   ? table.FindIndex(static_cast<std::int32_t>(id))
                   : -1;
    };
    std::vector<std::int64_t> real(n);
    std::vector<std::int32_t> baseOf(n, -1);
    for (std::size_t i = 0; i < n; ++i) {
        const TFileID &e = table.Items[i];
        real[i] += e.RealSize;
        if (e.BaseID == e.ID) continue;
        baseOf[i] = entryOf(e.BaseID);
        if (baseOf[i] >= 0) real[static_cast<std::size_t>(baseOf[i])] += e.RealSize;
    }
    THider hider(table, filter, driveLetter);
    for (std::size_t i = 0; i < n; ++i) {
        const TFileID &e = table.Items[i];
        if (e.BaseID != e.ID || e.ID == ntfs::sysrecord::Root) continue;
        const auto k = static_cast<std::int32_t>(i);
        hidden[i] = IsFolder(e) ? hider.FolderHidden(k) : hider.FileHidden(k, real[i]);
        if (hidden[i] && !IsFolder(e)) {
            ++effect.Files;
            effect.Bytes += real[i];
        }
    }
    for (std::size_t i = 0; i < n; ++i)
        if (baseOf[i] >= 0) hidden[i] = hidden[static_cast<std::size_t>(baseOf[i])];
    return hidden;
}

bool GlobMatches(std::string_view pattern, std::string_view text) {
    // Backtracking to the last `*` only: linear for every pattern but the
    // ones with many stars.
    std::size_t p = 0, t = 0, starP = std::string_view::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starT = t;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            t += SequenceLength(static_cast<unsigned char>(text[t]));
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            t = starT += SequenceLength(static_cast<unsigned char>(text[starT]));
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size() && t <= text.size();
}

bool ParseFilterSize(std::string_view text, std::int64_t &bytes) {
    int shift = 0;
    if (!text.empty()) {
        switch (text.back()) {
        case 'K':
        case 'k': shift = 10; break;
        case 'M':
        case 'm': shift = 20; break;
        case 'G':
        case 'g': shift = 30; break;
        default: break;
        }
        if (shift) text.remove_suffix(1);
    }
    if (text.empty() || text.size() > 18) return false;
    std::int64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    if (n > (std::numeric_limits<std::int64_t>::max() >> shift)) return false;
    bytes = n << shift;
    return true;
}

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The number of `digits` digits at text[at], moving at past them.
bool TakeNumber(std::string_view text, std::size_t &at, std::size_t digits, unsigned &value) {
    if (at + digits > text.size()) return false;
    value = 0;
    for (std::size_t k = 0; k < digits; ++k) {
        const char c = text[at + k];
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    at += digits;
    return true;
}

bool TakeChar(std::string_view text, std::size_t &at, char c) {
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
}

} // namespace

bool ParseFilterTime(std::string_view text, std::int64_t &fileTime) {
    std::size_t at = 0;
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!TakeNumber(text, at, 4, year) || !TakeChar(text, at, '-') || !TakeNumber(text, at, 2, month) ||
        !TakeChar(text, at, '-') || !TakeNumber(text, at, 2, day))
        return false;
    if (at < text.size() && (text[at] == 'T' || text[at] == ' ')) {
        ++at;
        if (!TakeNumber(text, at, 2, hour) || !TakeChar(text, at, ':') || !TakeNumber(text, at, 2, minute))
            return false;
        if (TakeChar(text, at, ':') && !TakeNumber(text, at, 2, second)) return false;
    }
    TakeChar(text, at, 'Z');
    static const unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (at != text.size() || year < 1601 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1] ||
        (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 59)
        return false;
    const std::int64_t seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    // File times count 100 ns from 1601-01-01.
    fileTime = (seconds + 11644473600LL) * 10000000LL;
    return true;
}

void SetFilterPatterns(std::string_view line, TScanFilter &filter) {
    filter.Include.clear();
    filter.Exclude.clear();
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        std::string_view word = line.substr(at, end - at);
        at = end + 1;
        const bool exclude = !word.empty() && word.front() == '!';
        if (exclude) word.remove_prefix(1);
        if (!word.empty()) (exclude ? filter.Exclude : filter.Include).emplace_back(word);
    }
}
