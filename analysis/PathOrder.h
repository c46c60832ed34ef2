// The order of full paths, worked out folder by folder from the file table
// instead of from the paths' texts: a listing of every file sorted by name
// then writes no path and sorts (or keys) names, not whole paths.
#pragma once

#include "volume/FileIDs.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The table entry of row r, -1 when the row has none. Called from two
// threads at once for large counts.
using TEntryOf = std::function<std::int32_t(std::size_t r)>;

// Names in a collation other than code-point order, for PathOrder; one
// for each thread.
class TNameKeys {
public:
    virtual ~TNameKeys() = default;
    // Appends the key of text and one 0 to out: keys compare as C strings
    // in the collation's order of their texts.
    virtual void Append(std::u16string_view text, std::string &out) = 0;
    // Whether no character of name weighs what "\" weighs at the first
    // level: else a name could sort among the paths below another.
    virtual bool ApartFromSeparator(std::u16string_view name) = 0;
    // The bytes of key's first level (the weights before accents and case).
    virtual std::string_view FirstLevel(std::string_view key) const = 0;
};
// Makes the keys of one thread; null when the collation cannot order paths
// by their folders.
using TNameKeysMaker = std::function<std::unique_ptr<TNameKeys>()>;

// The numbers 0..n-1 of rows whose texts are one prefix followed by their
// entries' paths, in the order of those texts (the reverse order when
// reversed): code-point order, or the collation of nameKeys when given.
// Equal texts keep their numbers' order either way. No answer when a path
// is not plainly its folders' names one after another (a row without an
// entry, a loop, a name holding "\", a 0 or half a surrogate pair, two
// subfolders of one name, or of one first level in a collation), or when
// the collation cannot be used: the texts must be sorted.
std::optional<std::vector<std::uint32_t>> PathOrder(const TFileIDs &table, std::size_t n, const TEntryOf &entryOf,
                                                    bool reversed, const TNameKeysMaker &nameKeys = {});
