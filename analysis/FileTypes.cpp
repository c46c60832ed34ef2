/*
 * Groups files by the case-folded text after the last dot of their name. Each Add gets its key
 * through ExtensionOf and FoldCase, then updates that key's entry and the running real-size total.
 * Table copies the entries out sorted, so adding can go on afterwards.
 */
#include "FileTypes.h"

#include <algorithm>

#ifdef VOLARIX_HAVE_ICU
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#endif

std::string FoldCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
#ifdef VOLARIX_HAVE_ICU
    const auto *s = reinterpret_cast<const std::uint8_t *>(text.data());
    const std::int32_t length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        const std::int32_t start = i;
        UChar32 c = 0;
        // Moves i past the bytes it read, also for a bad sequence, so the loop always advances.
        U8_NEXT(s, i, length, c);
        if (c < 0) { // a byte that is no UTF-8 (an escaped damaged unit): kept as it is
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
            continue;
        }
        const UChar32 folded = u_foldCase(c, U_FOLD_CASE_DEFAULT);
        char buffer[U8_MAX_LENGTH];
        std::int32_t n = 0; // a folded code point is valid, and four bytes hold any
        U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t *>(buffer), n, folded);
        out.append(buffer, static_cast<std::size_t>(n));
    }
#else
    for (char c : text) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
#endif
    return out;
}

std::string ExtensionOf(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    // "a.tar.GZ" gives "gz" and ".profile" gives "profile"; for a dot at the end, substr starts at
    // the size, which is allowed and gives "".
    return FoldCase(name.substr(dot + 1));
}

void TFileTypeTally::Add(std::string_view name, std::int64_t real, std::int64_t allocated, std::int64_t used) {
    std::string extension = ExtensionOf(name);
    TFileType &type = byExtension_[extension];
    // Only a new entry has no files yet; the map holds its own copy of the key, so the string can
    // be moved.
    if (type.Files == 0) type.Extension = std::move(extension);
    ++type.Files;
    type.RealSize += real;
    type.AllocatedSize += allocated;
    type.UsedSize += used;
    totalReal_ += real;
}

std::vector<TFileType> TFileTypeTally::Table() const {
    std::vector<TFileType> table;
    table.reserve(byExtension_.size());
    for (const auto &[extension, type] : byExtension_) table.push_back(type);
    std::sort(table.begin(), table.end(), [](const TFileType &a, const TFileType &b) {
        if (a.RealSize != b.RealSize) return a.RealSize > b.RealSize;
        // Extensions are unique here, so ties don't fall back on the hash map's order.
        return a.Extension < b.Extension;
    });
    return table;
}

std::int64_t ShareHundredths(std::int64_t part, std::int64_t whole) {
    if (whole <= 0) return 0;
    // part * 10000 may not fit: scale in long double, which holds 64 bits.
    const long double share = static_cast<long double>(part) * 10000.0L / static_cast<long double>(whole);
    // The cast truncates, so adding a half rounds: 2 of 3 is 6666.67, giving 6667.
    return static_cast<std::int64_t>(share + 0.5L);
}
