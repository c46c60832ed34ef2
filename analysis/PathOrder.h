// The code-point order of full paths, worked out folder by folder from the
// file table instead of from the paths' texts: a listing of every file
// sorted by name then writes no path and sorts no long key.
#pragma once

#include "volume/FileIDs.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// The table entry of row r, -1 when the row has none. Called from two
// threads at once for large counts.
using TEntryOf = std::function<std::int32_t(std::size_t r)>;

// The numbers 0..n-1 of rows whose texts are one prefix followed by their
// entries' paths, in the code-point order of those texts (the reverse order
// when reversed); equal texts keep their numbers' order either way. No
// answer when a path is not plainly its folders' names one after another
// (a row without an entry, a loop, a name holding "\", a 0 or half a
// surrogate pair, two subfolders of one name): the texts must be sorted.
std::optional<std::vector<std::uint32_t>> PathOrder(const TFileIDs &table, std::size_t n, const TEntryOf &entryOf,
                                                    bool reversed);
