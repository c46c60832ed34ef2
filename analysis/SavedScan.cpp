/*
 * Reads a saved scan back into a file table and its facts, from a SQLite database or from ncdu's
 * JSON, plain or gzip-compressed. The first bytes of the input decide which reader runs. Both
 * readers pass their entries in rising record number through one builder, which refuses bad ones,
 * and hand over the table only once it is finished. A database may be read on two connections at
 * once, with a single pass as the fallback. Failures return false with a reason in why, which the
 * entry points clear first because inner steps keep a reason already there.
 */
#include "SavedScan.h"

#include "ExportText.h"

#include "platform/System.h"
#include "platform/Utf.h"
#include "platform/Workers.h"
#include "platform/sources/SavedScanKind.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#ifdef VOLARIX_HAVE_SQLITE
#include <sqlite3.h>
#endif
#ifdef VOLARIX_HAVE_ZLIB
#include <zlib.h>
#endif

namespace {

// Sizes past this are no volume's: refused, so that no sum can overflow.
constexpr std::int64_t kMaxSize = std::int64_t{1} << 52;
// A running total is at most 2^62 before a size of at most 2^52 is added, so the sum stays below
// 2^63 and can be compared with the limit after the addition.
constexpr std::int64_t kMaxTotal = std::int64_t{1} << 62;
// Decompressed JSON past this is refused rather than filling the memory.
constexpr std::size_t kMaxJson = std::size_t{1} << 32;

// Fills a table entry by entry, checking what the steps after it rely on.
class TTableBuilder {
public:
    explicit TTableBuilder(bool extras = true) : table_(std::make_unique<TFileIDs>()) { table_->KeepExtras = extras; }

    // False with why when the entry cannot belong to a scan.
    bool Add(std::u16string_view rawName, std::uint8_t kind, std::int64_t id, std::int64_t baseId, TRecordInfo info,
             std::int64_t used, std::string &why) {
        if (kind != KIND_FILE && kind != KIND_DIRECTORY && kind != KIND_SYSTEM && kind != KIND_EXTEND)
            return Damaged("an entry of unknown kind", why);
        // Numbers must rise strictly, which also rules out duplicates: after 16, a second 16 or a
        // 12 is refused. They must fit 48 bits, the width of a record number in an NTFS file
        // reference.
        if (id < 0 || id >= (std::int64_t{1} << 48) || (table_->Count() > 0 && id <= table_->Items.back().ID))
            return Damaged("record numbers out of order", why);
        if (table_->Count() >= std::numeric_limits<std::int32_t>::max() - 1) return Damaged("too many entries", why);
        if (!Within(info.RealSize, real_) || !Within(info.AllocatedSize, allocated_) || !Within(used, used_))
            return Damaged("sizes no volume has", why);
        if (rawName.empty()) return Damaged("an entry without a name", why);
        table_->Add(rawName, kind, id, baseId, info);
        table_->Items.back().UsedSize = used;
        return true;
    }
    TFileIDs &Table() { return *table_; }
    // Appends the entries part holds after this table's (part is left
    // empty, its room kept); false when the two cannot follow each other.
    bool Join(TTableBuilder &part, std::string &why) {
        // All tests come before the first change, so a refused join leaves both tables as they
        // were. The totals are compared by subtraction: each is at most kMaxTotal, so the
        // difference cannot go below zero and the sums made afterwards stay in range.
        TFileIDs &p = *part.table_;
        if (p.Count() > 0 && table_->Count() > 0 && p.Items.front().ID <= table_->Items.back().ID)
            return Damaged("record numbers out of order", why);
        if (p.Count() >= std::numeric_limits<std::int32_t>::max() - 1 - table_->Count())
            return Damaged("too many entries", why);
        if (part.real_ > kMaxTotal - real_ || part.allocated_ > kMaxTotal - allocated_ ||
            part.used_ > kMaxTotal - used_)
            return Damaged("sizes no volume has", why);
        // The part's totals go back to 0 with its entries, because the part is used again for
        // another stretch and would otherwise count its old sizes twice.
        real_ += std::exchange(part.real_, 0);
        allocated_ += std::exchange(part.allocated_, 0);
        used_ += std::exchange(part.used_, 0);
        table_->Append(p);
        return true;
    }
    // Completes the table and gives it away: table_ is null afterwards, so the callers look at the
    // entry count before this and use the builder no more.
    std::unique_ptr<TFileIDs> Finish() {
        table_->BuildPaths();
        table_->TrimNames();
        table_->UsedSizesKnown = true;
        return std::move(table_);
    }
    static bool Damaged(const std::string &what, std::string &why) {
        why = "damaged saved scan: " + what;
        return false;
    }

private:
    std::unique_ptr<TFileIDs> table_;
    std::int64_t real_ = 0, allocated_ = 0, used_ = 0;
    static bool Within(std::int64_t size, std::int64_t &total) {
        if (size < 0 || size > kMaxSize) return false;
        total += size;
        return total <= kMaxTotal;
    }
};

// "2026-12-17T21:30:00Z" (with or without a fraction) as Unix seconds; 0
// when the text is none.
[[maybe_unused]] std::int64_t ParseIsoTime(const std::string &text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6) return 0;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || y < 1601 || y > 9999) return 0;
    // Days from 1970-01-01 of a civil date (proleptic Gregorian).
    const int yy = y - (mo <= 2);
    // The year is counted from March, so that the leap day comes last, and split into eras of 400
    // years, 146097 days each. For 1970-01-01, yy is 1969, era 4, yoe 369, doy 306 and doe 135080,
    // so days is 584388 + 135080 - 719468 = 0.
    const int era = yy / 400;
    const int yoe = yy - era * 400;
    const int doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t days = std::int64_t{era} * 146097 + doe - 719468;
    return days * 86400 + h * 3600 + mi * 60 + s;
}

// Text of a saved name (AppendNameText's escapes) back to its units,
// appended to out.
[[maybe_unused]] void AppendNameUnits(std::string_view text, std::u16string &out) {
    // Most names are ASCII without an escape: unit for byte.
    bool plain = true;
    for (char c : text) plain = plain && static_cast<unsigned char>(c) < 0x80 && c != '/';
    if (plain) {
        out.append(text.begin(), text.end());
        return;
    }
    // from marks the first byte not yet written out; the text between escapes is converted in
    // whole pieces. For "a/uD800b" the escape is found at k = 1: "a" is converted, the unit D800
    // appended, from becomes 7, and the last line adds "b".
    std::size_t from = 0;
    for (std::size_t k = 0; k + 6 <= text.size(); ++k) {
        if (text[k] != '/' || text[k + 1] != 'u') continue;
        unsigned unit = 0;
        bool hex = true;
        for (std::size_t j = k + 2; j < k + 6; ++j) {
            const char c = text[j];
            const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            hex = hex && v >= 0;
            unit = unit * 16 + static_cast<unsigned>(v < 0 ? 0 : v);
        }
        // A slash without u and four uppercase hex digits is ordinary text: from stays put, so it
        // goes out with the next piece.
        if (!hex) continue;
        out += platform::FromUtf8(text.substr(from, k - from));
        // The unit is appended as it is, not through UTF-8, which has no valid form for half of a
        // surrogate pair.
        out.push_back(static_cast<char16_t>(unit));
        from = k + 6;
        k += 5;
    }
    out += platform::FromUtf8(text.substr(from));
}

} // namespace

std::string SavedScanNote(const TScanFacts &facts) {
    std::string when;
    if (facts.ScanTime > 0) {
        // The civil date of a day count from 1970 (proleptic Gregorian), UTC.
        const std::int64_t days = facts.ScanTime / 86400, secs = facts.ScanTime % 86400;
        // The steps of ParseIsoTime backwards. For ScanTime 90060, days is 1 and secs 3660; then
        // era is 4, doe 135081, yoe 369, doy 307 and mp 10, which give day 2, month 1 and year
        // 1970: the text is "1970-01-02 01:01".
        const std::int64_t z = days + 719468, era = z / 146097, doe = z - era * 146097;
        const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
        const std::int64_t d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
        const std::int64_t y = yoe + era * 400 + (m <= 2);
        char text[96];
        std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld", static_cast<long long>(y),
                      static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(secs / 3600),
                      static_cast<long long>(secs % 3600 / 60));
        when = text;
    }
    if (facts.Scanned.empty()) return when.empty() ? "saved scan" : "scan of " + when;
    return "scan of " + facts.Scanned + (when.empty() ? "" : ", " + when);
}

// ---------------------------------------------------------------- the database

#ifdef VOLARIX_HAVE_SQLITE

namespace {

// The volume's space as the scan saw it; NULL where it was not known.
bool TakeClusterFact(const std::string &key, sqlite3_stmt *s, TScanFacts &f) {
    std::int64_t *field = key == "clusters_in_use"     ? &f.ClustersInUse
                          : key == "clusters_mapped"   ? &f.ClustersMapped
                          : key == "unaccounted_bytes" ? &f.UnaccountedBytes
                          : key == "free_bytes"        ? &f.FreeBytes
                                                       : nullptr;
    // One of the four keys gives true even when its value is NULL, so that the caller does not try
    // it against the other keys; the field then keeps its default. One known value is enough to
    // set ClusterUseKnown.
    if (!field) return false;
    if (sqlite3_column_type(s, 1) != SQLITE_NULL) {
        *field = sqlite3_column_int64(s, 1);
        f.ClusterUseKnown = true;
    }
    return true;
}

// What ReadRows returns when the builder refused a row.
constexpr int kRowRefused = -1;

// The records table's rows of entries ?1 to ?2, in order. The times only
// the whole-volume exports read are left where they are unless asked for.
std::string RecordQuery(bool extras) {
    // ReadRows takes the columns by position, so the two must change together. The optional
    // columns come last, which keeps positions 0 to 11 the same with and without them.
    return std::string("SELECT id, base_id, parent_id, sequence, kind, name, real_size, allocated_size, used_size,"
                       " flags, run_count, modified") +
           (extras ? ", links, created, accessed, mft_changed" : "") +
           " FROM records WHERE entry BETWEEN ?1 AND ?2 ORDER BY entry";
}

// Adds the rows of the query, bound and not yet stepped, to builder: the
// last step's result (SQLITE_DONE when all were read), or kRowRefused with
// why set. units: room for one name, kept between calls.
int ReadRows(sqlite3_stmt *s, bool extras, TTableBuilder &builder, std::string &why, std::u16string &units) {
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        auto n = [s](int col) { return sqlite3_column_int64(s, col); };
        TRecordInfo info;
        info.ParentID = n(2);
        info.RealSize = n(6);
        info.AllocatedSize = n(7);
        info.Flags = static_cast<std::uint32_t>(n(9));
        info.ModificationTime = n(11);
        if (extras) {
            info.LinkCount = static_cast<std::uint16_t>(n(12));
            info.CreationTime = n(13);
            info.AccessTime = n(14);
            info.MftChangeTime = n(15);
        }
        // The text is asked for before its length, so that the length is that of the UTF-8 form.
        // The pointer lasts only until the next step, hence the copy into units. A NULL name
        // leaves units empty, which the builder refuses.
        const unsigned char *text = sqlite3_column_text(s, 5);
        units.clear();
        if (text)
            AppendNameUnits(std::string_view(reinterpret_cast<const char *>(text),
                                             static_cast<std::size_t>(sqlite3_column_bytes(s, 5))),
                            units);
        // A kind outside 0 to 255 is passed as 0, since a plain cast would keep only the low byte
        // and turn 256 + n into kind n.
        const std::int64_t kind = n(4);
        if (!builder.Add(units, static_cast<std::uint8_t>(kind >= 0 && kind < 256 ? kind : 0), n(0), n(1), info, n(8),
                         why))
            return kRowRefused;
        TFileDetails &d = builder.Table().Details.back();
        d.Sequence = static_cast<std::uint16_t>(n(3));
        d.RunCount = static_cast<std::int32_t>(n(10));
    }
    return rc;
}

// A second connection to the file being read; nullptr when there is none.
using TOpenConnection = std::function<sqlite3 *()>;

// The records table read by stretches of entry numbers on two connections,
// this thread's and a helper's, each stretch into a table of its own and
// joined here in order: the query costs as much as building the table, and
// each side does half of both. False when a stretch could not be read or
// joined; the caller then reads the table in one pass, which names the
// first damage in order.
class TStretchedRead {
public:
    // Cuts the entry numbers first to last into stretches of rows numbers, the last one perhaps
    // shorter: 0 to 9 with rows 4 gives 9 / 4 + 1 = 3 stretches, 0 to 3, 4 to 7 and 8 to 9. The
    // caller has made sure that rows is above 0 and last is not below first.
    TStretchedRead(sqlite3 *db, const TOpenConnection &open, bool extras, std::int64_t first, std::int64_t last,
                   std::int64_t rows)
        : db_(db), open_(open), extras_(extras), query_(RecordQuery(extras)),
          count_(static_cast<std::size_t>((last - first) / rows + 1)), stretches_(count_) {
        for (std::size_t k = 0; k < count_; ++k) {
            stretches_[k].Low = first + static_cast<std::int64_t>(k) * rows;
            stretches_[k].High = std::min(last, stretches_[k].Low + rows - 1);
        }
        rows_ = static_cast<std::size_t>(rows);
    }

    // Both threads claim stretches from one counter, and only this one joins. Without a second
    // connection the helper returns at once and this thread reads the stretches alone. After a
    // false result the table may hold part of the rows and must not be used.
    bool Run(TTableBuilder &table) {
        table_ = &table;
        TWorkers helper;
        helper.Start([this](std::stop_token stop) {
            sqlite3 *db = open_();
            if (!db) return;
            ReadStretches(db, stop, false);
            sqlite3_close(db);
        });
        ReadStretches(db_, helper.Token(), true);
        helper.Join();
        // The helper may have finished stretches after this thread's last look; only after this
        // call does joined_ tell whether all came in.
        JoinDone();
        return !failed_ && joined_ == count_;
    }

private:
    struct TStretch {
        std::int64_t Low = 0, High = 0;
        std::unique_ptr<TTableBuilder> Part;
        bool Read = false;
        // Set last by the thread that read the stretch: its release store makes Read and Part
        // visible to the thread that loads it with acquire.
        std::atomic<bool> Done{false};
    };
    sqlite3 *db_;
    const TOpenConnection &open_;
    const bool extras_;
    const std::string query_;
    const std::size_t count_;
    std::size_t rows_ = 0;
    std::vector<TStretch> stretches_;
    std::atomic<std::size_t> claimed_{0};
    std::atomic<bool> stop_{false}; // a stretch failed: the rest is not read
    // This and the next two are touched only by the thread that joins once the helper runs, so
    // they need neither lock nor atomic.
    TTableBuilder *table_ = nullptr;
    std::size_t joined_ = 0;
    bool failed_ = false;
    std::mutex spareLock_;
    std::vector<std::unique_ptr<TTableBuilder>> spares_; // joined parts, their room kept

    // Reads stretches on one connection until none is left or one has failed. joins is true for
    // the one thread that may touch the whole table. If the statement cannot be prepared, no
    // stretch is claimed here and all are left to the other thread.
    void ReadStretches(sqlite3 *db, const std::stop_token &stop, bool joins) {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db, query_.c_str(), -1, &s, nullptr) != SQLITE_OK) {
            sqlite3_finalize(s);
            return;
        }
        std::string why;
        std::u16string units;
        // The stops are tested before a number is claimed, so a claimed stretch is also read and
        // marked Done. fetch_add gives each number to one thread; the counter runs past count_
        // when a thread finds nothing left.
        for (std::size_t k; !stop.stop_requested() && !stop_.load() && (k = claimed_.fetch_add(1)) < count_;) {
            TStretch &st = stretches_[k];
            // The stretch next in order goes straight into the whole table.
            if (joins) JoinDone();
            // direct holds when all earlier stretches are in the table and none failed: the rows
            // are then added without a part and a join. If the helper still reads stretch 2, this
            // thread puts stretch 3 into a part.
            const bool direct = joins && !failed_ && joined_ == k;
            if (!direct) st.Part = TakeSpare();
            sqlite3_bind_int64(s, 1, st.Low);
            sqlite3_bind_int64(s, 2, st.High);
            st.Read = ReadRows(s, extras_, direct ? *table_ : *st.Part, why, units) == SQLITE_DONE;
            sqlite3_reset(s);
            if (!st.Read) stop_.store(true);
            // A direct stretch has no Part, so JoinDone must not reach it: on success joined_
            // moves past it, on failure failed_ stops the joining.
            if (direct) {
                failed_ = !st.Read;
                joined_ += st.Read ? 1 : 0;
            }
            st.Done.store(true, std::memory_order_release);
            if (joins) JoinDone();
        }
        sqlite3_finalize(s);
    }

    // Hands out a joined part again, or makes one when none is free. Both threads come here, so
    // the list is locked; a new part is made after the lock is released, so the other thread need
    // not wait for it.
    std::unique_ptr<TTableBuilder> TakeSpare() {
        {
            std::lock_guard<std::mutex> lock(spareLock_);
            if (!spares_.empty()) {
                auto part = std::move(spares_.back());
                spares_.pop_back();
                return part;
            }
        }
        auto part = std::make_unique<TTableBuilder>(extras_);
        part->Table().Reserve(rows_);
        return part;
    }

    // Joins the stretches read so far, in order, to the whole table.
    void JoinDone() {
        std::string why;
        // Stops at the first stretch that is not done, even when later ones are, because the table
        // takes record numbers in rising order only.
        for (; !failed_ && joined_ < count_ && stretches_[joined_].Done.load(std::memory_order_acquire); ++joined_) {
            TStretch &st = stretches_[joined_];
            if (!st.Read || !table_->Join(*st.Part, why)) {
                failed_ = true;
                stop_.store(true);
                return;
            }
            std::lock_guard<std::mutex> lock(spareLock_);
            spares_.push_back(std::move(st.Part));
        }
    }
};

class TDatabaseReader {
public:
    TDatabaseReader(sqlite3 *db, TSavedScan &scan, std::string &why, bool extras, const TOpenConnection &open,
                    std::int64_t stretchRows)
        : db_(db), scan_(scan), why_(why), extras_(extras), open_(open), stretchRows_(stretchRows) {}

    bool Read() {
        const int volume = HasTable("volume"), entries = HasTable("entries"), records = HasTable("records");
        if (volume < 0 || entries < 0 || records < 0) return DatabaseError();
        if (!volume || !entries) return Refuse("not a scan saved by volarix (a SQLite database without its tables)");
        if (!records) return Refuse("a scan saved without its records (written by an older volarix); export it again");
        // The facts come before the records, because the room made for the table is taken from
        // record_count.
        if (!ReadFacts()) return false;
        return ReadRecords();
    }

private:
    sqlite3 *db_;
    TSavedScan &scan_;
    std::string &why_;
    std::int64_t recordCount_ = 0; // what the volume table says: room made for so many
    bool extras_;
    const TOpenConnection &open_;
    std::int64_t stretchRows_;

    bool Refuse(const std::string &text) {
        why_ = text;
        return false;
    }
    bool DatabaseError() { return Refuse(std::string("damaged saved scan: ") + sqlite3_errmsg(db_)); }

    // 1 when the database has the table, 0 when not, -1 when it cannot be read.
    int HasTable(const char *name) {
        sqlite3_stmt *s = nullptr;
        int rc = sqlite3_prepare_v2(db_, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?", -1, &s, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_bind_text(s, 1, name, -1, SQLITE_STATIC);
            rc = sqlite3_step(s);
        }
        sqlite3_finalize(s);
        return rc == SQLITE_ROW ? 1 : rc == SQLITE_DONE ? 0 : -1;
    }

    bool ReadFacts() {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db_, "SELECT key, value FROM volume", -1, &s, nullptr) != SQLITE_OK)
            return DatabaseError();
        TScanFacts &f = scan_.Facts;
        f.Format = "sqlite";
        std::int64_t version = 0, cluster = 0;
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            const char *key = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
            const char *raw = reinterpret_cast<const char *>(sqlite3_column_text(s, 1));
            const std::string k = key ? key : "", text = raw ? raw : "";
            const std::int64_t number = sqlite3_column_int64(s, 1);
            if (TakeClusterFact(k, s, f)) continue;
            if (k == "source") f.Source = text;
            else if (k == "label")
                f.Label = text;
            else if (k == "serial")
                f.Serial = std::strtoull(text.c_str(), nullptr, 16);
            else if (k == "scan_time")
                f.ScanTime = ParseIsoTime(text);
            else if (k == "cluster_size")
                cluster = number;
            else if (k == "record_size")
                f.RecordSize = number;
            else if (k == "unreadable_records")
                f.UnreadableRecords = number < 0 ? 0 : number;
            else if (k == "unreachable_mft_bytes")
                f.UnreachableMftBytes = number < 0 ? 0 : static_cast<std::uint64_t>(number);
            else if (k == "source_damage")
                f.SourceDamage = text;
            else if (k == "scanned")
                f.Scanned = text;
            else if (k == "volume")
                f.VolumeRead = false;
            else if (k == "records_version")
                version = number;
            else if (k == "record_count")
                recordCount_ = number;
        }
        sqlite3_finalize(s);
        if (rc != SQLITE_DONE) return DatabaseError();
        // version and cluster start at 0, so a volume table without these keys is refused too.
        if (version != 1)
            return Refuse("a saved scan of another version (records version " + std::to_string(version) + ")");
        // A power of two has one bit set, so it shares no bit with the number below it: 4096 &
        // 4095 is 0, while 3000 & 2999 is not. The upper limit, 2 MiB, also makes the cast to 32
        // bits exact.
        if (cluster < 256 || cluster > (std::int64_t{2} << 20) || (cluster & (cluster - 1)) != 0)
            return TTableBuilder::Damaged("no valid cluster size", why_);
        f.ClusterSize = static_cast<std::int32_t>(cluster);
        return true;
    }

    bool ReadRecords() {
        TTableBuilder builder(extras_);
        Reserve(builder);
        if (!ReadStretched(builder)) {
            // A failed stretched read may have left rows in the builder, so the single pass starts
            // with a new one. The stretched read does not set why_: the reason comes from this
            // pass.
            builder = TTableBuilder(extras_);
            Reserve(builder);
            if (!ReadInOnePass(builder)) return false;
        }
        if (builder.Table().Count() == 0) return TTableBuilder::Damaged("no records", why_);
        scan_.Table = builder.Finish();
        return true;
    }

    void Reserve(TTableBuilder &builder) const {
        // record_count is only a hint from the file: it is capped at 2^24 entries so that a false
        // number cannot ask for any amount of memory, and without one no room is made beforehand.
        if (recordCount_ > 0)
            builder.Table().Reserve(static_cast<std::size_t>(std::min<std::int64_t>(recordCount_, 1 << 24)));
    }

    bool ReadInOnePass(TTableBuilder &builder) {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db_, RecordQuery(extras_).c_str(), -1, &s, nullptr) != SQLITE_OK) {
            sqlite3_finalize(s);
            return DatabaseError();
        }
        sqlite3_bind_int64(s, 1, std::numeric_limits<sqlite3_int64>::min());
        sqlite3_bind_int64(s, 2, std::numeric_limits<sqlite3_int64>::max());
        std::u16string units;
        const int rc = ReadRows(s, extras_, builder, why_, units);
        sqlite3_finalize(s);
        if (rc == kRowRefused) return false;
        return rc == SQLITE_DONE || DatabaseError();
    }

    // True when the table was read whole on two connections.
    bool ReadStretched(TTableBuilder &builder) {
        if (!open_ || stretchRows_ <= 0 || !TWorkers::SecondCore()) return false;
        sqlite3_stmt *s = nullptr;
        std::int64_t first = -1, last = -1;
        // min and max of an empty table are NULL, which the type test turns away; first then stays
        // -1 and the test below says no.
        if (sqlite3_prepare_v2(db_, "SELECT min(entry), max(entry) FROM records", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW && sqlite3_column_type(s, 0) == SQLITE_INTEGER) {
            first = sqlite3_column_int64(s, 0);
            last = sqlite3_column_int64(s, 1);
        }
        sqlite3_finalize(s);
        // The writer numbers the entries from 0 up; stretches of anything
        // else (a crafted file) could be empty by the million.
        if (first < 0 || last < first || (last - first) / stretchRows_ >= (1 << 16) || last - first < stretchRows_)
            return false;
        return TStretchedRead(db_, open_, extras_, first, last, stretchRows_).Run(builder);
    }
};

// A path as a read-only SQLite URI. Without immutable=1 a read takes the
// locks that keep another program from writing the file meanwhile; with
// it none are taken (for a file whose locks cannot be had).
std::string DatabaseUri(const std::string &path, bool immutable) {
    std::string uri = "file:";
    // In a URI ? starts the parameters, # the fragment and % an escape, so these are written as
    // hex: "a?b#1.db" becomes "file:a%3Fb%231.db?mode=ro".
    for (char c : path) {
        if (c == '%' || c == '?' || c == '#') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            uri += hex;
        } else {
            uri += c;
        }
    }
    return uri + (immutable ? "?mode=ro&immutable=1" : "?mode=ro");
}

bool ReadDatabase(sqlite3 *db, TSavedScan &scan, std::string &why, bool extras = true, const TOpenConnection &open = {},
                  std::int64_t stretchRows = 0) {
    // The reads are bounded: a crafted file must not make the program wait.
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 1 << 24);
    return TDatabaseReader(db, scan, why, extras, open, stretchRows).Read();
}

// One thread at a time uses a connection: SQLite's own mutexes are not needed.
constexpr int kOpenFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

// A connection; locked: in a read transaction over the whole read, so that
// no other program writes the file before the read ends. nullptr with rc
// when the file cannot be opened (or locked).
sqlite3 *OpenForReading(const std::string &uri, bool locked, int &rc) {
    sqlite3 *db = nullptr;
    rc = sqlite3_open_v2(uri.c_str(), &db, kOpenFlags, nullptr);
    // Each page is read once, in order: a small cache stays in the core's
    // own cache (a tenth less time than the default's 2 MiB).
    if (rc == SQLITE_OK) sqlite3_exec(db, "PRAGMA cache_size=-128", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK && locked) {
        // Another program's lock is waited for up to 2 seconds. A plain BEGIN takes no lock yet;
        // the first read does, so the SELECT is what starts the read transaction. Closing the
        // connection ends it.
        sqlite3_busy_timeout(db, 2000);
        rc = sqlite3_exec(db, "BEGIN; SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK) return db;
    // sqlite3_open_v2 may hand out a connection even when it fails, and closing a null one does
    // nothing.
    sqlite3_close(db);
    return nullptr;
}

bool ReadSqliteFile(const std::string &path, TSavedScan &scan, std::string &why, bool extras,
                    std::int64_t stretchRows) {
    platform::FileStatus opened;
    std::string ignored;
    // Taken before the first connection opens, to be compared with the status after the second has
    // opened; without it there is no second connection.
    const bool known = platform::GetFileStatus(path, opened, ignored);
    bool immutable = false;
    int rc;
    sqlite3 *db = OpenForReading(DatabaseUri(path, false), true, rc);
    // A file whose locks or journal cannot be used (a network share, a
    // read-only medium) is read as it lies; so is a damaged one, which the
    // reading then refuses with its reason.
    if (!db) db = OpenForReading(DatabaseUri(path, immutable = true), false, rc);
    if (!db) {
        why = std::string("cannot open the saved scan: ") + sqlite3_errstr(rc);
        return false;
    }
    // A second connection reads half of the records: only from the same
    // file (one put in the path's place since would give a mixed table).
    const TOpenConnection open = [&]() -> sqlite3 * {
        int ignoredRc;
        sqlite3 *second = known ? OpenForReading(DatabaseUri(path, immutable), !immutable, ignoredRc) : nullptr;
        platform::FileStatus now;
        std::string whyNot;
        if (second &&
            (!platform::GetFileStatus(path, now, whyNot) || now.Device != opened.Device || now.Node != opened.Node)) {
            sqlite3_close(second);
            second = nullptr;
        }
        // SQLite keeps the length limit per connection, so the second one needs it as well.
        if (second) sqlite3_limit(second, SQLITE_LIMIT_LENGTH, 1 << 24);
        return second;
    };
    const bool ok = ReadDatabase(db, scan, why, extras, open, stretchRows);
    sqlite3_close(db);
    return ok;
}

// Hands SQLite a copy of the bytes as the content of a database in memory. No opener is passed,
// because such a database belongs to one connection, so the records are read in one pass.
bool ReadSqliteBytes(std::string_view bytes, TSavedScan &scan, std::string &why) {
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        why = "cannot open the saved scan";
        return false;
    }
    const auto size = static_cast<sqlite3_int64>(bytes.size());
    // The one byte more makes the request non-zero for empty input, as sqlite3_malloc64 returns
    // null for 0. The copy must come from SQLite's own allocator because FREEONCLOSE lets SQLite
    // free it, also when the deserializing fails.
    auto *copy = static_cast<unsigned char *>(sqlite3_malloc64(static_cast<sqlite3_uint64>(bytes.size()) + 1));
    if (copy && !bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
    const bool ok = copy &&
                    sqlite3_deserialize(db, "main", copy, size, size,
                                        SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY) == SQLITE_OK &&
                    ReadDatabase(db, scan, why);
    if (!ok && why.empty()) why = "damaged saved scan: not a database";
    sqlite3_close(db);
    return ok;
}

} // namespace

#else

namespace {

bool ReadSqliteFile(const std::string &, TSavedScan &, std::string &why, bool, std::int64_t) {
    why = "this build of the program has no SQLite library";
    return false;
}
bool ReadSqliteBytes(std::string_view, TSavedScan &scan, std::string &why) {
    return ReadSqliteFile({}, scan, why, true, 0);
}

} // namespace

#endif

// ---------------------------------------------------------------- ncdu JSON

namespace {

// The JSON of ncdu's export: [1, minor, {metadata}, [root info, items...]],
// a directory an array of its info object and its items, a file an object.
// Read without recursion: a crafted file may nest deeper than a stack.
class TNcduReader {
public:
    TNcduReader(std::string_view text, TSavedScan &scan, std::string &why) : t_(text), scan_(scan), why_(why) {}

    bool Read() {
        scan_.Facts.Format = "ncdu";
        // 512: disk usage is counted in 512-byte blocks.
        scan_.Facts.ClusterSize = 512;
        std::int64_t major = 0, minor = 0;
        if (!Expect('[') || !Integer(major) || major != 1 || !Expect(',') || !Integer(minor) || !Expect(','))
            return Fail("not an ncdu export (no [1, ...] header)");
        if (!Metadata() || !Expect(',')) return false;
        if (!Tree()) return false;
        if (!Expect(']')) return Fail("text after the tree");
        Space();
        if (p_ != t_.size()) return Fail("text after the export");
        if (builder_.Table().Count() == 0) return Fail("no entries");
        scan_.Table = builder_.Finish();
        return true;
    }

private:
    std::string_view t_;
    std::size_t p_ = 0;
    TSavedScan &scan_;
    std::string &why_;
    TTableBuilder builder_;
    bool ours_ = false; // written by this program: names carry its "\u" escapes
    // The next number to give to an entry. It starts at 16 because NTFS keeps the records below
    // for its own files, the root at 5 among them; counting up in reading order gives the builder
    // its rising numbers.
    std::int64_t next_ = 16;

    struct TItem {
        std::string Name;
        std::int64_t ASize = 0, DSize = 0, MTime = 0, NLink = 0;
        bool Link = false;
    };

    bool Fail(const std::string &what) {
        // The first reason stays, as it is the one nearest to the damage: String's "a bad escape
        // in a string" is not replaced by Info's "a bad name".
        if (why_.empty()) why_ = "damaged saved scan: " + what + " (at byte " + std::to_string(p_) + ")";
        return false;
    }
    void Space() {
        while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t' || t_[p_] == '\r' || t_[p_] == '\n')) ++p_;
    }
    bool Peek(char c) {
        Space();
        return p_ < t_.size() && t_[p_] == c;
    }
    bool Expect(char c) {
        if (!Peek(c)) return false;
        ++p_;
        return true;
    }

    // False in two ways: without a digit it sets no reason and puts p_ back to the start of the
    // value, so that Info can skip a null there; a number too large sets why_.
    bool Integer(std::int64_t &value) {
        Space();
        const std::size_t start = p_;
        bool negative = false;
        if (p_ < t_.size() && t_[p_] == '-') {
            negative = true;
            ++p_;
        }
        std::uint64_t v = 0;
        const std::size_t digits = p_;
        while (p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9') {
            // Below 10^17 one more digit keeps the value below 10^18, so up to 18 significant
            // digits pass and fit the signed type too.
            if (v >= 100000000000000000ull) return Fail("a number too large");
            v = v * 10 + static_cast<std::uint64_t>(t_[p_++] - '0');
        }
        if (p_ == digits) {
            p_ = start;
            return false;
        }
        // A fraction or exponent (no writer makes one for a size): whole part kept.
        while (p_ < t_.size() && std::strchr(".eE+-0123456789", t_[p_])) ++p_;
        value = negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
        return true;
    }

    // The lead byte holds the top bits and the others six bits each: U+20AC becomes E2, 82, AC. An
    // unpaired surrogate such as D800 takes the three-byte branch.
    static void PutUtf8(std::uint32_t c, std::string &out) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }

    bool Hex4(std::uint32_t &unit) {
        if (p_ + 4 > t_.size()) return false;
        unit = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = t_[p_++];
            const int v = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
            if (v < 0) return false;
            unit = unit * 16 + static_cast<std::uint32_t>(v);
        }
        return true;
    }

    // A JSON string's text, as UTF-8 (an unpaired surrogate as its three bytes).
    bool String(std::string &out) {
        out.clear();
        if (!Expect('"')) return false;
        while (p_ < t_.size()) {
            const char c = t_[p_++];
            if (c == '"') return true;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (p_ >= t_.size()) break;
            const char e = t_[p_++];
            // The two texts run in parallel: b is at index 3 in kFrom and the backspace at 3 in
            // kTo. strchr also finds the closing zero, so a zero byte after the backslash has to
            // be ruled out by testing e.
            static const char kFrom[] = "\"\\/bfnrt", kTo[] = "\"\\/\b\f\n\r\t";
            if (const char *at = std::strchr(kFrom, e); at && e) {
                out.push_back(kTo[at - kFrom]);
                continue;
            }
            std::uint32_t unit = 0;
            if (e != 'u' || !Hex4(unit)) return Fail("a bad escape in a string");
            // A high surrogate is joined with the low one in the next escape: D83D and DE00 give
            // 10000 + F400 + 200 = 1F600, in hex. If the next escape is no low half, p_ goes back
            // to it and it is read by itself.
            if (unit >= 0xD800 && unit < 0xDC00 && p_ + 6 <= t_.size() && t_[p_] == '\\' && t_[p_ + 1] == 'u') {
                const std::size_t back = p_;
                p_ += 2;
                std::uint32_t low = 0;
                if (Hex4(low) && low >= 0xDC00 && low < 0xE000)
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                else
                    p_ = back;
            }
            PutUtf8(unit, out);
        }
        return Fail("a string without its end");
    }

    // Any value, skipped (nested ones counted, not recursed into).
    bool SkipValue() {
        Space();
        // depth counts the open brackets, both kinds together. A plain value leaves it at 0 and
        // ends the loop after one round; {"a":[1,2]} takes it to 1, 2, 1, 0. The commas and colons
        // inside are passed in the last branch.
        std::size_t depth = 0;
        std::string ignored;
        do {
            Space();
            if (p_ >= t_.size()) return Fail("the export ends early");
            const char c = t_[p_];
            if (c == '"') {
                if (!String(ignored)) return Fail("a bad string");
            } else if (c == '[' || c == '{') {
                ++depth;
                ++p_;
            } else if (c == ']' || c == '}') {
                if (depth == 0) return Fail("a bracket out of place");
                --depth;
                ++p_;
            } else {
                ++p_;
                while (p_ < t_.size() && !std::strchr(",:]}\" \t\r\n[{", t_[p_])) ++p_;
            }
        } while (depth > 0);
        return true;
    }

    // Only the program's name and the time are kept. ours_ has to be settled before the tree is
    // read, since RawName depends on it.
    bool Metadata() {
        if (!Expect('{')) return Fail("no metadata object");
        std::string key, value;
        if (Expect('}')) return true;
        do {
            if (!String(key) || !Expect(':')) return Fail("a bad metadata key");
            if (key == "progname" && Peek('"')) {
                if (!String(value)) return false;
                ours_ = value == "volarix";
            } else if (key == "timestamp" && !Peek('"')) {
                std::int64_t when = 0;
                if (!Integer(when)) return Fail("a bad timestamp");
                scan_.Facts.ScanTime = when > 0 ? when : 0;
            } else if (!SkipValue()) {
                return false;
            }
        } while (Expect(','));
        return Expect('}') || Fail("a bad metadata object");
    }

    bool Info(TItem &item) {
        // Tree uses one item for all entries, so the values of the one before are cleared: a
        // number left out counts as 0.
        item = TItem{};
        bool named = false;
        if (!Expect('{')) return Fail("an entry without its object");
        if (Expect('}')) return Fail("an entry without a name");
        std::string key;
        do {
            if (!String(key) || !Expect(':')) return Fail("a bad key");
            std::int64_t *number = key == "asize"   ? &item.ASize
                                   : key == "dsize" ? &item.DSize
                                   : key == "mtime" ? &item.MTime
                                   : key == "nlink" ? &item.NLink
                                                    : nullptr;
            if (key == "name") {
                if (!String(item.Name)) return Fail("a bad name");
                named = true;
            } else if (number && !Peek('"') && !Peek('{') && !Peek('[')) {
                // No number but no reason either means a literal such as null: it is skipped and
                // counts as 0. A number too large has set why_ and ends the reading.
                if (!Integer(*number)) {
                    if (!why_.empty() || !SkipValue()) return false;
                    *number = 0;
                }
            } else if (key == "hlnkc" && (Peek('t') || Peek('f'))) {
                item.Link = t_[p_] == 't';
                if (!SkipValue()) return false;
            } else if (!SkipValue()) {
                return false;
            }
        } while (Expect(','));
        if (!Expect('}')) return Fail("a bad entry object");
        return named || Fail("an entry without a name");
    }

    std::u16string RawName(const std::string &name) {
        // Appended to the "\\", not inserted before the name: one copy less.
        std::u16string units(1, u'\\');
        units += platform::FromUtf8(name);
        if (!ours_) return units;
        // This program's own escapes: "\u" and four hex digits is one unit.
        std::u16string out;
        for (std::size_t k = 0; k < units.size(); ++k) {
            std::uint32_t unit = 0;
            bool hex = k > 0 && units[k] == u'\\' && k + 6 <= units.size() && units[k + 1] == u'u';
            for (std::size_t j = k + 2; hex && j < k + 6; ++j) {
                const char16_t c = units[j];
                const int v = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'A' && c <= u'F' ? c - u'A' + 10 : -1;
                hex = v >= 0;
                unit = unit * 16 + static_cast<std::uint32_t>(v < 0 ? 0 : v);
            }
            if (hex) {
                out.push_back(static_cast<char16_t>(unit));
                k += 5;
            } else {
                out.push_back(units[k]);
            }
        }
        return out;
    }

    // Turns an item into an entry and gives its number back in id. ncdu has one figure for disk
    // usage, so dsize serves both as allocated and as used size. A negative size is left to the
    // builder to refuse.
    bool AddItem(const TItem &item, bool directory, std::int64_t parent, std::int64_t &id) {
        // The time is set only for 1 to 2^36 - 1 seconds, which keeps the count of 100 ns ticks
        // near 8 * 10^17 at most, well within 64 bits. One second gives 116444736010000000.
        TRecordInfo info;
        info.ParentID = parent;
        info.RealSize = item.ASize;
        info.AllocatedSize = item.DSize;
        // Unix seconds to NTFS time.
        if (item.MTime > 0 && item.MTime < (std::int64_t{1} << 36))
            info.ModificationTime = item.MTime * 10000000 + 116444736000000000;
        info.LinkCount = static_cast<std::uint16_t>(item.Link && item.NLink > 0 && item.NLink < 65536 ? item.NLink : 1);
        info.Flags = directory ? 0x10 : 0;
        // parent is below 0 for the root only. It gets record 5, NTFS's root directory, as its own
        // parent; its name is the path that was scanned and goes into the facts, while the entry
        // itself is named "\.".
        if (parent < 0) {
            id = 5;
            info.ParentID = 5;
            scan_.Facts.Scanned = item.Name;
            scan_.Facts.Source = item.Name;
            return builder_.Add(u"\\.", KIND_SYSTEM, id, id, info, item.DSize, why_);
        }
        id = next_++;
        return builder_.Add(RawName(item.Name), directory ? KIND_DIRECTORY : KIND_FILE, id, id, info, item.DSize, why_);
    }

    // An item that starts with [ is a directory and stays open until its ]; the innermost open one
    // is the parent. [{r},{f},[{d},{g}]] gives r number 5, f 16 under 5, d 17 under 5 and g 18
    // under 17, so parents come before their children.
    bool Tree() {
        std::vector<std::int64_t> folders; // the directories open, innermost last
        TItem item;
        std::int64_t id = 0;
        if (!Expect('[')) return Fail("the root is not a directory");
        if (!Info(item) || !AddItem(item, true, -1, id)) return false;
        folders.push_back(id);
        while (!folders.empty()) {
            if (Expect(']')) {
                folders.pop_back();
                continue;
            }
            if (!Expect(',')) return Fail(p_ >= t_.size() ? "the export ends early" : "a missing comma");
            if (Expect('[')) {
                if (!Info(item) || !AddItem(item, true, folders.back(), id)) return false;
                folders.push_back(id);
            } else {
                if (!Info(item) || !AddItem(item, false, folders.back(), id)) return false;
            }
        }
        return true;
    }
};

#ifdef VOLARIX_HAVE_ZLIB
// Unpacks in blocks of 1 MiB. Only Z_STREAM_END counts as success: input that ends early, damaged
// data and output past kMaxJson leave the loop with another code.
bool Gunzip(std::string_view in, std::string &out, std::string &why) {
    z_stream z{};
    // 32: a gzip header is looked for.
    if (inflateInit2(&z, 15 + 32) != Z_OK) {
        why = "cannot decompress the saved scan";
        return false;
    }
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    // avail_in is a uInt, which may be narrower than size_t, so a longer input is handed over in
    // pieces; fed counts the bytes handed over so far.
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size(), std::numeric_limits<uInt>::max()));
    std::size_t fed = z.avail_in;
    int rc = Z_OK;
    out.clear();
    while (rc == Z_OK) {
        if (out.size() > kMaxJson) break;
        const std::size_t at = out.size();
        out.resize(at + (std::size_t{1} << 20));
        // Set anew in every round, because the resize may have moved the buffer.
        z.next_out = reinterpret_cast<Bytef *>(out.data() + at);
        z.avail_out = 1u << 20;
        if (z.avail_in == 0 && fed < in.size()) {
            z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data() + fed));
            z.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size() - fed, std::numeric_limits<uInt>::max()));
            fed += z.avail_in;
        }
        rc = inflate(&z, Z_NO_FLUSH);
        // The block is cut to what was written: with 1000 bytes of room left, 1048576 - 1000 =
        // 1047576 stay.
        out.resize(at + ((std::size_t{1} << 20) - z.avail_out));
        // Another compressed file (an image, say) is not unpacked whole.
        if (at == 0 && !out.empty() &&
            platform::SavedScanKindOf(std::string_view(out).substr(0, 4096)) != platform::SavedScanKind::Json) {
            inflateEnd(&z);
            why = "not a saved scan (a gzip-compressed file that holds no ncdu export)";
            return false;
        }
        // Z_BUF_ERROR means no progress in this call. With all input used up the data is cut
        // short; otherwise it is no error, and the next round brings new room or input.
        if (rc == Z_BUF_ERROR && z.avail_in == 0 && fed == in.size()) break;
        if (rc == Z_BUF_ERROR) rc = Z_OK;
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END) {
        why = "damaged saved scan: the gzip data is damaged or cut short";
        return false;
    }
    return true;
}
#else
bool Gunzip(std::string_view, std::string &, std::string &why) {
    why = "this build of the program cannot read gzip-compressed files";
    return false;
}
#endif

bool ReadJson(std::string_view text, TSavedScan &scan, std::string &why) { return TNcduReader(text, scan, why).Read(); }

bool ReadJsonBytes(std::string_view bytes, TSavedScan &scan, std::string &why) {
    // The callers let only JSON through, plain or compressed, so what is not compressed is plain.
    if (platform::SavedScanKindOf(bytes.substr(0, 64)) != platform::SavedScanKind::GzipJson)
        return ReadJson(bytes, scan, why);
    std::string text;
    return Gunzip(bytes, text, why) && ReadJson(text, scan, why);
}

const char kForeign[] = "not a saved scan (neither a database written by volarix --format sqlite nor an ncdu export)";

} // namespace

bool ReadSavedScanBytes(std::string_view bytes, TSavedScan &scan, std::string &why) {
    why.clear();
    switch (platform::SavedScanKindOf(bytes.substr(0, 64))) {
    case platform::SavedScanKind::Sqlite: return ReadSqliteBytes(bytes, scan, why);
    case platform::SavedScanKind::Json:
    case platform::SavedScanKind::GzipJson: return ReadJsonBytes(bytes, scan, why);
    default: why = kForeign; return false;
    }
}

bool ReadSavedScan(const std::string &path, TSavedScan &scan, std::string &why, bool extras, std::int64_t stretchRows) {
    why.clear();
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        why = std::strerror(errno);
        return false;
    }
    char head[64];
    const std::size_t got = std::fread(head, 1, sizeof head, f);
    const platform::SavedScanKind kind = platform::SavedScanKindOf(std::string_view(head, got));
    if (kind == platform::SavedScanKind::Sqlite || kind == platform::SavedScanKind::None) {
        // Closed before SQLite opens the file: on POSIX systems closing any descriptor of a file
        // drops the locks the process has on it.
        std::fclose(f);
        if (kind == platform::SavedScanKind::None) why = kForeign;
        return kind == platform::SavedScanKind::Sqlite && ReadSqliteFile(path, scan, why, extras, stretchRows);
    }
    // The bytes already read start the text, so the file need not be read from its beginning
    // again. extras and stretchRows have no effect on an ncdu export.
    std::string bytes(head, got);
    char block[1 << 16];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) bytes.append(block, n);
    // fread returns 0 both at the end and on an error, and ferror can be asked only while the file
    // is open.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        why = "cannot read the saved scan";
        return false;
    }
    return ReadJsonBytes(bytes, scan, why);
}
