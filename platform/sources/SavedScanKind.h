// A scan saved in a file (the sqlite export's database, or an ncdu JSON
// export, gzip-compressed or not), known by its first bytes. The drive table
// takes such a file as a drive of its own; the analysis layer reads it.
#pragma once

#include <cstring>
#include <string_view>

namespace platform {

enum class SavedScanKind { None, Sqlite, Json, GzipJson };

inline SavedScanKind SavedScanKindOf(std::string_view head) {
    static constexpr char kSqliteMagic[] = "SQLite format 3"; // and its NUL
    if (head.size() >= sizeof kSqliteMagic && std::memcmp(head.data(), kSqliteMagic, sizeof kSqliteMagic) == 0)
        return SavedScanKind::Sqlite;
    if (head.size() >= 2 && head[0] == '\x1f' && head[1] == '\x8b') return SavedScanKind::GzipJson;
    for (char c : head) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        return c == '[' ? SavedScanKind::Json : SavedScanKind::None;
    }
    return SavedScanKind::None;
}

} // namespace platform
