/*
 * Compares two hand-made scans of one small volume and checks what the comparison says about
 * folders, files and single entries. Before() and After() hold the two states, and the expected
 * numbers follow from the sizes in them. Scan() loads a state into an analysis and runs the
 * analysis steps, which has to happen before that analysis is handed to CompareScans or
 * CompareEntries. The flag given to Scan() chooses between matching by record and sequence number
 * and matching by path, and several expectations depend on that choice.
 */
#include "analysis/ScanDiff.h"

#include "analysis_test_util.h"
#include "platform/Utf.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

namespace {

// The sequence number tells two uses of one record apart. Entries that leave it out get 1 in both
// scans and so count as the same file or folder.
struct TSeqEntry {
    TEntry Entry;
    std::uint16_t Sequence = 1;
};

TEntry File(std::int64_t id, std::int64_t parent, const std::string &name, std::int64_t size) {
    // Rounds up to whole 4096-byte clusters: 1000 gives 4096, 5000 gives 8192 and 0 stays 0. The
    // result serves as both allocated and used size.
    const std::int64_t clusters = (size + 4095) / 4096 * 4096;
    return {id, id, parent, KIND_FILE, name, size, clusters, clusters, 0x20};
}

TEntry Folder(std::int64_t id, std::int64_t parent, const std::string &name) {
    return {id, id, parent, KIND_DIRECTORY, name, 0, 0, 0, 0x10};
}

// A scanned volume of these entries; with sequences the table carries them.
void Scan(TVolumeAnalysis &a, const std::vector<TSeqEntry> &entries, bool sequences) {
    std::vector<TEntry> plain;
    for (const TSeqEntry &e : entries) plain.push_back(e.Entry);
    LoadTable(a, plain, [&](TFileIDs &t) {
        // Details is filled by position, so it has to run parallel to the entries as they were
        // listed.
        for (std::size_t k = 0; k < entries.size(); ++k) t.Details[k].Sequence = entries[k].Sequence;
        t.SequencesKnown = sequences;
    });
    RunSteps(a);
}

std::vector<TSeqEntry> Before() {
    // Docs starts with 1000 + 5000 + 2000 = 8000 bytes in its subtree. b.txt holds record 45 with
    // sequence 3, which After() raises to 4 for d.txt.
    return {{{5, 5, 5, KIND_SYSTEM, ".", 0, 0, 0, 0x16}},
            {Folder(40, 5, "Docs")},
            {File(41, 40, "a.txt", 1000)},
            {Folder(42, 40, "Sub")},
            {File(44, 42, "c.txt", 5000)},
            {File(45, 40, "b.txt", 2000), 3},
            {Folder(50, 5, "Music")}};
}

// a.txt grew, c.txt went to Music, b.txt's record was freed and taken by
// d.txt, and New was made with n.txt.
std::vector<TSeqEntry> After() {
    return {{{5, 5, 5, KIND_SYSTEM, ".", 0, 0, 0, 0x16}},
            {Folder(40, 5, "Docs")},
            {File(41, 40, "a.txt", 3000)},
            {Folder(42, 40, "Sub")},
            {File(44, 50, "c.txt", 5000)},
            {File(45, 40, "d.txt", 2000), 4},
            {Folder(50, 5, "Music")},
            {Folder(60, 5, "New")},
            {File(61, 60, "n.txt", 700)}};
}

using TRowText = std::tuple<std::string, std::string, std::int64_t, std::int64_t, std::int64_t>;

// Path, status, real size change, files change, folders change; in order.
std::vector<TRowText> Rows(const TScanDiff &d) {
    std::vector<TRowText> rows;
    for (const TDiffRow &r : d.Rows)
        rows.emplace_back(r.Path, DiffStatusText(r.Status), r.RealChange(), r.FilesChange(), r.FoldersChange());
    return rows;
}

class ScanDiff : public ::testing::Test {
protected:
    // The test framework builds a new fixture for each test, so both analyses start empty.
    TVolumeAnalysis before_, after_;
};

TEST_F(ScanDiff, FoldersByReferenceLargestChangeFirst) {
    Scan(before_, Before(), true);
    Scan(after_, After(), true);
    const TScanDiff d = CompareScans(before_, after_, false, "C:");
    // Both scans carry sequence numbers, which is what allows matching by reference.
    EXPECT_FALSE(d.MatchedByPath);
    // Music and Sub tie on every size: the path decides.
    const std::vector<TRowText> want = {{"C:\\Docs\\Sub", "changed", -5000, -1, 0},
                                        {"C:\\Music", "changed", 5000, 1, 0},
                                        {"C:\\Docs", "changed", -3000, -1, 0},
                                        {"C:\\", "changed", 2700, 1, 1},
                                        {"C:\\New", "added", 700, 1, 0}};
    EXPECT_EQ(Rows(d), want);
    // Docs is third in the order checked above. Its old clusters are one for a.txt, one for b.txt
    // and two for c.txt in Sub; a.txt and d.txt leave one each.
    const TDiffRow &docs = d.Rows[2];
    EXPECT_EQ(docs.Old.Allocated, 4096 * 4);
    EXPECT_EQ(docs.New.Allocated, 4096 * 2);
    EXPECT_EQ(docs.AllocatedChange(), -8192);
}

TEST_F(ScanDiff, FilesMovedReusedAndGrown) {
    Scan(before_, Before(), true);
    Scan(after_, After(), true);
    std::map<std::string, std::string> files;
    // Rows is a data member, so the loop's reference to it keeps the temporary comparison result
    // alive until the loop ends.
    for (const TDiffRow &r : CompareScans(before_, after_, true, "C:").Rows)
        if (!r.IsDirectory) files[r.Path] = DiffStatusText(r.Status);
    // c.txt kept record 44 and its sequence, so it is one moved row under its new path. Record 45
    // changed its sequence, so it yields two rows, b.txt removed and d.txt added, although both
    // sizes are 2000.
    const std::map<std::string, std::string> want = {{"C:\\Docs\\a.txt", "changed"},
                                                     {"C:\\Music\\c.txt", "moved"},
                                                     {"C:\\Docs\\b.txt", "removed"},
                                                     {"C:\\Docs\\d.txt", "added"},
                                                     {"C:\\New\\n.txt", "added"}};
    EXPECT_EQ(files, want);
}

TEST_F(ScanDiff, WithoutSequenceNumbersMatchedByPath) {
    Scan(before_, Before(), true);
    // One scan without sequence numbers is enough to make the whole comparison fall back to paths.
    Scan(after_, After(), false);
    const TScanDiff d = CompareScans(before_, after_, true, "C:");
    EXPECT_TRUE(d.MatchedByPath);
    std::map<std::string, std::string> files;
    for (const TDiffRow &r : d.Rows)
        if (!r.IsDirectory) files[r.Path] = DiffStatusText(r.Status);
    // A move is a removal and an addition when only paths tell entries apart.
    const std::map<std::string, std::string> want = {
        {"C:\\Docs\\a.txt", "changed"}, {"C:\\Docs\\Sub\\c.txt", "removed"}, {"C:\\Music\\c.txt", "added"},
        {"C:\\Docs\\b.txt", "removed"}, {"C:\\Docs\\d.txt", "added"},        {"C:\\New\\n.txt", "added"}};
    EXPECT_EQ(files, want);
}

TEST_F(ScanDiff, SameScanListsNothing) {
    // The same analysis is passed as older and newer, once for each way of matching, and unchanged
    // entries must give no row in either.
    Scan(before_, After(), true);
    EXPECT_TRUE(CompareScans(before_, before_, true, "C:").Rows.empty());
    Scan(after_, After(), false);
    EXPECT_TRUE(CompareScans(after_, after_, true, "C:").Rows.empty());
}

// The real size change of each entry of the newer scan, by record number.
std::map<std::int64_t, std::int64_t> EntryChanges(const TVolumeAnalysis &older, const TVolumeAnalysis &newer) {
    const TEntryBaseline b = CompareEntries(older, newer);
    std::map<std::int64_t, std::int64_t> changes;
    const TFileIDs &t = *newer.FileIDs();
    // Old runs parallel to the newer scan's entries, one baseline each. This check does not stop
    // the function, so the loop below also keeps within Old.
    EXPECT_EQ(b.Old.size(), t.Items.size());
    for (std::int32_t k = 0; k < t.Count() && static_cast<std::size_t>(k) < b.Old.size(); ++k)
        changes[t.Items[static_cast<std::size_t>(k)].ID] = SumsChange(b.Old[static_cast<std::size_t>(k)], EntrySums(newer, k)).Real;
    return changes;
}

TEST_F(ScanDiff, EntryChangesMatchTheFolderRows) {
    for (const bool sequences : {true, false}) {
        SCOPED_TRACE(sequences);
        // Local analyses rather than the fixture's, so that the second round does not load over
        // the first.
        TVolumeAnalysis before, after;
        Scan(before, Before(), true);
        Scan(after, After(), sequences);
        const std::map<std::int64_t, std::int64_t> changes = EntryChanges(before, after);
        // A folder's subtree; a file's own size; a new entry (d.txt took a
        // freed record) from nothing. Only paths tell c.txt's move apart
        // from a new file when the scan keeps no sequence numbers.
        const std::map<std::int64_t, std::int64_t> want = {{5, 2700},  {40, -3000}, {41, 2000}, {42, -5000},
                                                           {44, sequences ? 0 : 5000}, {45, 2000}, {50, 5000},
                                                           {60, 700}, {61, 700}};
        EXPECT_EQ(changes, want);
        // Every folder the comparison lists has the change the entry has.
        for (const TDiffRow &r : CompareScans(before, after, false, "C:").Rows) {
            // A removed folder has no entry in the newer scan to look up.
            if (r.Status == TDiffStatus::Removed) continue;
            bool found = false;
            const TFileIDs &t = *after.FileIDs();
            for (std::int32_t k = 0; k < t.Count(); ++k) {
                const std::int64_t id = t.Items[static_cast<std::size_t>(k)].ID;
                // The root's path is written out with its trailing backslash, the form the rows
                // use; other paths get only the drive put in front.
                const std::string path = id == 5 ? "C:\\" : "C:" + platform::ToUtf8(t.Path(k));
                // Files have no directory row and give a negative result here, so only folders are
                // compared.
                if (after.RowOfEntry(k) < 0 || path != r.Path) continue;
                found = true;
                EXPECT_EQ(changes.at(id), r.RealChange()) << r.Path;
            }
            EXPECT_TRUE(found) << r.Path;
        }
    }
}

TEST_F(ScanDiff, AScanComparedWithItselfHasNoEntryChanges) {
    Scan(after_, After(), true);
    for (const auto &[id, change] : EntryChanges(after_, after_)) EXPECT_EQ(change, 0) << id;
}

TEST_F(ScanDiff, CsvAndListingText) {
    Scan(before_, Before(), true);
    Scan(after_, After(), true);
    TScanDiff d = CompareScans(before_, after_, false, "C:");
    // Leaves Sub and Music, the two largest changes, so the expected text stays short.
    d.Rows.resize(2);
    std::string csv, listing;
    AppendDiffCsv(d, csv);
    EXPECT_EQ(csv, "path,status,subtree_real_size_old,subtree_real_size_new,subtree_real_size_change,"
                   "subtree_allocated_size_old,subtree_allocated_size_new,subtree_allocated_size_change,"
                   "subtree_used_size_old,subtree_used_size_new,subtree_used_size_change,files_change,"
                   "folders_change\r\n"
                   "C:\\Docs\\Sub,changed,5000,0,-5000,8192,0,-8192,8192,0,-8192,-1,0\r\n"
                   "C:\\Music,changed,0,5000,5000,0,8192,8192,0,8192,8192,1,0\r\n");
    AppendDiffListing(d, 'B', TNumberFormat{",", "."}, listing);
    // The 2 skips the line break, so the text starts at the quote before Music's path. Music is
    // the last row left, so it runs to the end of the listing.
    const std::string second = listing.substr(listing.find("\r\n\"C:\\Music") + 2);
    EXPECT_EQ(second, "\"C:\\Music\";changed;0;5,000;+5,000;0;8,192;+8,192;0;8,192;+8,192;+1;0\r\n");
}

} // namespace
