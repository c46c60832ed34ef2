// The volume as a SQLite database: table entries (one row per file or
// directory), table records (every file-table entry as the scan read it,
// for opening the scan again) and table volume (key, value), written in one
// transaction.
#pragma once

#include "ExportSink.h"

#include <string>

class TFileIDs;
struct sqlite3;
struct sqlite3_stmt;

class TSqliteSink : public TExportSink {
public:
    // path: a new or empty file that nothing else writes meanwhile.
    explicit TSqliteSink(std::string path) : path_(std::move(path)) {}
    ~TSqliteSink() override;
    TSqliteSink(const TSqliteSink &) = delete;
    TSqliteSink &operator=(const TSqliteSink &) = delete;

    bool Begin(const TExportVolume &volume) override;
    bool Directory(const TExportEntry &entry) override { return Row(entry); }
    bool File(const TExportEntry &entry) override { return Row(entry); }
    bool TreeOrder() const override { return false; }
    bool Finish() override;
    // The file table the entries come from: written whole as table records
    // before the database is closed.
    void KeepRecords(const TFileIDs *table) { table_ = table; }
    // The database's last error, for the message.
    const std::string &Error() const { return error_; }

private:
    std::string path_, error_, time_;
    std::string name_, namePath_; // a row's name and path with AppendNameText's escapes, when they need them
    sqlite3 *db_ = nullptr;
    sqlite3_stmt *insert_ = nullptr;
    const TFileIDs *table_ = nullptr;
    bool Exec(const char *sql);
    bool Fail();
    bool Row(const TExportEntry &entry);
    bool VolumeRows(const TExportVolume &volume);
    bool RecordRows();
};
