#include "SqliteSink.h"

#include "ExportText.h"

#include "platform/Utf.h"
#include "volume/FileIDs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sqlite3.h>
#include <utility>

namespace {

const char kSchema[] = "CREATE TABLE volume(key TEXT PRIMARY KEY, value);"
                       "CREATE TABLE entries(id INTEGER PRIMARY KEY, parent_id INTEGER, name TEXT, path TEXT,"
                       " is_dir INTEGER, real_size INTEGER, allocated_size INTEGER, used_size INTEGER,"
                       " subtree_real_size INTEGER, subtree_allocated_size INTEGER, subtree_used_size INTEGER,"
                       " files INTEGER, folders INTEGER, flags INTEGER, attributes TEXT, created TEXT,"
                       " modified TEXT, accessed TEXT, mft_changed TEXT, sequence INTEGER);"
                       "CREATE TABLE records(entry INTEGER PRIMARY KEY, id INTEGER, base_id INTEGER,"
                       " parent_id INTEGER, sequence INTEGER, kind INTEGER, name TEXT, real_size INTEGER,"
                       " allocated_size INTEGER, used_size INTEGER, flags INTEGER, run_count INTEGER,"
                       " links INTEGER, created INTEGER, modified INTEGER, accessed INTEGER, mft_changed INTEGER);";
const char kInsert[] = "INSERT INTO entries VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
const char kInsertRecord[] = "INSERT INTO records VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
// Made after the rows: one sort instead of an index kept up row by row. The
// rows come by ascending record number, the table's own key, so each is
// appended.
const char kIndexes[] = "CREATE INDEX entries_parent_id ON entries(parent_id);"
                        "CREATE INDEX entries_subtree_real_size ON entries(subtree_real_size);";

} // namespace

TSqliteSink::~TSqliteSink() {
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
}

bool TSqliteSink::Fail() {
    error_ = db_ ? sqlite3_errmsg(db_) : "cannot open the database";
    // A failed write says why in the system's words ("File too large"): the
    // write was the last system call.
    if (db_ && sqlite3_extended_errcode(db_) == SQLITE_IOERR_WRITE && errno != 0) error_ = std::strerror(errno);
    if (errno == 0) errno = EIO;
    return false;
}

bool TSqliteSink::Exec(const char *sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK || Fail();
}

bool TSqliteSink::Begin(const TExportVolume &volume) {
    if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
        return Fail();
    // The file is renamed into place only once complete: no journal needed.
    // Pages of 16 KiB: a quarter of the page writes and splits of 4 KiB ones.
    if (!Exec("PRAGMA page_size=16384; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-32768; "
              "BEGIN;") ||
        !Exec(kSchema))
        return false;
    if (sqlite3_prepare_v2(db_, kInsert, -1, &insert_, nullptr) != SQLITE_OK) return Fail();
    return VolumeRows(volume);
}

bool TSqliteSink::VolumeRows(const TExportVolume &v) {
    sqlite3_stmt *put = nullptr;
    if (sqlite3_prepare_v2(db_, "INSERT INTO volume VALUES(?,?)", -1, &put, nullptr) != SQLITE_OK) return Fail();
    time_.clear();
    // 100 ns units from 1601 to 1970.
    AppendIsoTime(v.ScanTime * 10000000 + 116444736000000000, time_);
    char serial[17];
    std::snprintf(serial, sizeof serial, "%016llX", static_cast<unsigned long long>(v.Serial));
    const std::pair<const char *, std::string> texts[] = {
        {"source", v.Source}, {"label", v.Label}, {"serial", serial}, {"scan_time", time_}, {"root", v.Root},
        {"scanned", v.Scanned}, {"source_damage", v.SourceDamage}};
    const std::pair<const char *, std::int64_t> numbers[] = {{"cluster_size", v.ClusterSize},
                                                             {"record_size", v.RecordSize},
                                                             {"record_count", v.RecordCount},
                                                             {"unreadable_records", v.UnreadableRecords},
                                                             {"unreachable_mft_bytes", v.UnreachableMftBytes},
                                                             {"records_version", 1}};
    bool ok = true;
    if (!v.VolumeRead) {
        sqlite3_bind_text(put, 1, "volume", -1, SQLITE_STATIC);
        sqlite3_bind_text(put, 2, "not read: a bare $MFT file, the cluster size as given", -1, SQLITE_STATIC);
        ok = sqlite3_step(put) == SQLITE_DONE && sqlite3_reset(put) == SQLITE_OK;
    }
    for (const auto &[key, text] : texts) {
        sqlite3_bind_text(put, 1, key, -1, SQLITE_STATIC);
        sqlite3_bind_text(put, 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        ok = ok && sqlite3_step(put) == SQLITE_DONE && sqlite3_reset(put) == SQLITE_OK;
    }
    for (const auto &[key, number] : numbers) {
        sqlite3_bind_text(put, 1, key, -1, SQLITE_STATIC);
        sqlite3_bind_int64(put, 2, number);
        ok = ok && sqlite3_step(put) == SQLITE_DONE && sqlite3_reset(put) == SQLITE_OK;
    }
    // What the volume's bitmap says against the records: NULL when unknown.
    const std::pair<const char *, std::int64_t> space[] = {{"clusters_in_use", v.ClustersInUse},
                                                           {"clusters_mapped", v.ClustersMapped},
                                                           {"unaccounted_bytes", v.UnaccountedBytes},
                                                           {"free_bytes", v.FreeBytes}};
    for (const auto &[key, number] : space) {
        sqlite3_bind_text(put, 1, key, -1, SQLITE_STATIC);
        if (v.ClusterUseKnown) sqlite3_bind_int64(put, 2, number);
        else
            sqlite3_bind_null(put, 2);
        ok = ok && sqlite3_step(put) == SQLITE_DONE && sqlite3_reset(put) == SQLITE_OK;
    }
    sqlite3_finalize(put);
    return ok || Fail();
}

bool TSqliteSink::Row(const TExportEntry &e) {
    sqlite3_stmt *s = insert_;
    int k = 0;
    auto integer = [&](std::int64_t v) { sqlite3_bind_int64(s, ++k, v); };
    auto text = [&](std::string_view v) {
        sqlite3_bind_text(s, ++k, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    };
    // Texts hold valid UTF-8 without NULs: a name that needs it takes the
    // escapes of the text formats.
    auto name = [&](std::string_view v, std::string &escaped) {
        if (!NeedsNameEscapes(v)) return text(v);
        escaped.clear();
        AppendNameText(v, escaped);
        text(escaped);
    };
    integer(e.ID);
    integer(e.ParentID);
    name(e.Name, name_);
    name(e.Path, namePath_);
    integer(e.IsDirectory);
    for (std::int64_t v : {e.RealSize, e.AllocatedSize, e.UsedSize, e.SubtreeRealSize, e.SubtreeAllocatedSize,
                           e.SubtreeUsedSize, std::int64_t{e.Files}, std::int64_t{e.Folders}, std::int64_t{e.Flags}})
        integer(v);
    // Texts bound SQLITE_STATIC must stay put until the step: one buffer, laid out first.
    time_.clear();
    std::size_t ends[5] = {};
    AppendFlagLetters(e.Flags, time_);
    ends[0] = time_.size();
    const std::int64_t times[] = {e.Created, e.Modified, e.Accessed, e.MftChanged};
    for (int t = 0; t < 4; ++t) {
        AppendIsoTime(times[t], time_);
        ends[t + 1] = time_.size();
    }
    text(std::string_view(time_).substr(0, ends[0]));
    for (int t = 0; t < 4; ++t) {
        if (ends[t + 1] == ends[t]) sqlite3_bind_null(s, ++k);
        else
            text(std::string_view(time_).substr(ends[t], ends[t + 1] - ends[t]));
    }
    integer(e.Sequence);
    const bool ok = sqlite3_step(s) == SQLITE_DONE;
    sqlite3_reset(s);
    return ok || Fail();
}

bool TSqliteSink::RecordRows() {
    if (!table_) return true;
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(db_, kInsertRecord, -1, &s, nullptr) != SQLITE_OK) return Fail();
    const TFileIDs &t = *table_;
    bool ok = true;
    for (std::int32_t i = 0; ok && i < t.Count(); ++i) {
        const TFileID &e = t.Items[static_cast<std::size_t>(i)];
        const TFileDetails &d = t.Details[static_cast<std::size_t>(i)];
        int k = 0;
        auto integer = [&](std::int64_t v) { sqlite3_bind_int64(s, ++k, v); };
        for (std::int64_t v : {std::int64_t{i}, e.ID, e.BaseID, e.ParentID, std::int64_t{d.Sequence},
                               std::int64_t{e.Kind}})
            integer(v);
        // The name as the walk read it, its leading "\" and any NUL kept.
        name_.clear();
        namePath_.clear();
        platform::AppendWtf8(t.WholeRawName(i), name_);
        const bool escape = NeedsNameEscapes(name_);
        if (escape) AppendNameText(name_, namePath_);
        const std::string &text = escape ? namePath_ : name_;
        sqlite3_bind_text(s, ++k, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
        for (std::int64_t v : {e.RealSize, e.AllocatedSize, e.UsedSize, std::int64_t{d.Flags}, std::int64_t{d.RunCount}})
            integer(v);
        if (static_cast<std::size_t>(i) < t.Extras.size()) {
            const TRecordExtras &x = t.Extras[static_cast<std::size_t>(i)];
            for (std::int64_t v : {std::int64_t{x.LinkCount}, x.CreationTime, x.ModificationTime, x.AccessTime,
                                   x.MftChangeTime})
                integer(v);
        } else {
            for (int n = 0; n < 5; ++n) sqlite3_bind_null(s, ++k);
        }
        ok = sqlite3_step(s) == SQLITE_DONE;
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    return ok || Fail();
}

bool TSqliteSink::Finish() {
    sqlite3_finalize(insert_);
    insert_ = nullptr;
    if (!RecordRows()) return false;
    // The index sorts run in pieces of a small cache's size, sorted on a
    // second thread while the next piece is read and merged from temporary
    // files; a sort of a million keys in one piece of memory costs twice as
    // much, most of it waiting for memory.
    if (!Exec("PRAGMA temp_store=FILE; PRAGMA cache_size=-2048; PRAGMA threads=2;") || !Exec(kIndexes) ||
        !Exec("COMMIT;"))
        return false;
    const bool ok = sqlite3_close(db_) == SQLITE_OK;
    db_ = nullptr;
    if (!ok) {
        error_ = "cannot close the database";
        errno = EIO;
    }
    return ok;
}
