// Directory table, file sums, roll-up and the size orders over hand-made tables.
#include "analysis_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

namespace {

// The sort procedure written out recursively, as the reference the program's
// loop form must match exchange for exchange.
void ReferenceSort(std::vector<std::pair<int, int>> &v, int L, int R, int &calls) {
    // Counts every call including the first, to be compared with the number of times the program's
    // call hook runs.
    ++calls;
    // The middle position, rounded down: L = 0 and R = 9 give 4. Which element is the pivot
    // decides every later exchange, so another rounding would give another order among equal keys.
    int p = L + static_cast<int>(static_cast<unsigned>(R - L) / 2);
    int i = L, j = R;
    bool swapped;
    auto cmp = [&](int a, int b) { return v[a].first < v[b].first ? -1 : v[a].first > v[b].first ? 1 : 0; };
    do {
        swapped = false;
        while (i < p && cmp(i, p) <= 0) ++i;
        while (j > p && cmp(j, p) >= 0) --j;
        // Both scans stop at the pivot at the latest, so i == j means that both reached it and
        // nothing is left on the wrong side.
        if (i != j) {
            std::swap(v[i], v[j]);
            swapped = true;
            if (p == i) {
                // The exchange carried the pivot itself to j, so p has to follow it. The element
                // now at i belongs on the left, and i can step past it.
                p = j;
                ++i;
            } else if (p == j) {
                // The mirror case: the pivot went to i, and the element now at j is already on its
                // proper side.
                p = i;
                --j;
            }
        }
    } while (swapped);
    // Only parts of two or more elements are sorted further. With L = 0 and p = 1 the left part is
    // a single element, and no call is made or counted for it.
    if (L + 1 < p) ReferenceSort(v, L, p - 1, calls);
    if (p + 1 < R) ReferenceSort(v, p + 1, R, calls);
}

// Keys with their original positions, so that an unstable order is visible.
std::vector<std::pair<int, int>> RandomKeys(std::mt19937 &rng, int n, int range) {
    std::vector<std::pair<int, int>> v(static_cast<std::size_t>(n));
    // A range well below n forces many equal keys, and a range of 1 makes them all equal.
    for (int k = 0; k < n; ++k)
        v[static_cast<std::size_t>(k)] = {static_cast<int>(rng() % static_cast<unsigned>(range)), k};
    return v;
}

// Runs the program's sort with callbacks that take positions, not values, and returns how often
// the call hook ran. When touched is given, it receives both positions of every exchange in the
// order they happen.
int SortWithProgram(std::vector<std::pair<int, int>> &v, std::vector<int> *touched = nullptr) {
    int calls = 0;
    QuickSortWith(
        0, static_cast<int>(v.size()) - 1,
        [&](int a, int b) { return v[a].first < v[b].first   ? -1
                                   : v[a].first > v[b].first ? 1
                                                             : 0; },
        [&](int a, int b) {
            if (touched) {
                touched->push_back(a);
                touched->push_back(b);
            }
            std::swap(v[a], v[b]);
        },
        [&] { ++calls; });
    return calls;
}

} // namespace

TEST(QuickSort, MatchesTheRecursiveProcedureExactly) {
    // A fixed seed makes the same keys on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    struct Case {
        int n, range;
    } cases[] = {{2, 2}, {3, 3}, {10, 3}, {100, 1000}, {1000, 5}, {5000, 100000}, {4096, 1}};
    for (const Case &c : cases) {
        auto program = RandomKeys(rng, c.n, c.range);
        // Copied before either sort runs, so both start from the same arrangement.
        auto reference = program;
        int referenceCalls = 0;
        ReferenceSort(reference, 0, c.n - 1, referenceCalls);
        const int calls = SortWithProgram(program);
        // The pairs include the original positions, so equal keys must also end in the same order.
        // A merely correct sort would not pass.
        EXPECT_EQ(program, reference) << "n=" << c.n << " range=" << c.range;
        EXPECT_EQ(calls, referenceCalls) << "n=" << c.n;
        EXPECT_TRUE(std::is_sorted(program.begin(), program.end(), [](auto &a, auto &b) { return a.first < b.first; }));
    }
}

TEST(QuickSort, RankFormMatchesTheProcedureOnTieHeavyKeys) {
    std::mt19937 rng(5);
    struct Case {
        int n, range;
    } cases[] = {{2, 1}, {17, 2}, {100, 3}, {3000, 2}, {5000, 40}, {20000, 7}, {777, 100000}};
    // Alone, and shared between threads down to the smallest parts.
    const TSortSharing sharings[] = {{1, 1024}, {2, 2}, {3, 40}};
    // Ranks also on both sides of 2^31, where signed and unsigned order differ.
    const std::uint32_t offsets[] = {0, 0x7FFFFFF0u};
    for (const Case &c : cases) {
        const auto keys = RandomKeys(rng, c.n, c.range);
        // Sorted once on the plain keys. Adding the same offset to every key keeps their order, so
        // this one result serves every sharing and offset below.
        auto reference = keys;
        int referenceCalls = 0;
        ReferenceSort(reference, 0, c.n - 1, referenceCalls);
        for (const TSortSharing &sharing : sharings) {
            for (const std::uint32_t offset : offsets) {
                // Rank and index are parallel and both are rearranged by the sort, so each run
                // builds them again from the untouched keys.
                std::vector<std::uint32_t> rank;
                std::vector<std::int32_t> index;
                for (auto &e : keys) {
                    rank.push_back(static_cast<std::uint32_t>(e.first) + offset);
                    index.push_back(e.second);
                }
                int calls = 0;
                const std::thread::id caller = std::this_thread::get_id();
                // Plain variables are enough for the hook because it is expected to run on the
                // calling thread only, which is checked after the sort.
                bool elsewhere = false;
                EXPECT_TRUE(SortByRank(
                    rank, index,
                    [&] {
                        ++calls;
                        elsewhere = elsewhere || std::this_thread::get_id() != caller;
                        return true;
                    },
                    sharing));
                for (std::size_t k = 0; k < reference.size(); ++k) {
                    // The index holds original positions, so this compares the order of equal
                    // ranks too, whatever the number of threads.
                    ASSERT_EQ(index[k], reference[k].second)
                        << "n=" << c.n << " threads " << sharing.Threads << " at " << k;
                    // The ranks must have moved together with their indexes.
                    ASSERT_EQ(rank[k], static_cast<std::uint32_t>(reference[k].first) + offset);
                }
                // Sharing the work must not change how many calls are reported.
                EXPECT_EQ(calls, referenceCalls) << "n=" << c.n << " threads " << sharing.Threads;
                EXPECT_FALSE(elsewhere) << "every call is reported on the calling thread";
            }
        }
    }
}

TEST(QuickSort, AStopOrAnExceptionFromTheCallHookEndsTheSort) {
    std::mt19937 rng(3);
    // Each call settles one pivot and leaves at most single elements unsorted, so 200000 elements
    // need far more than 500 calls. The hook is sure to end the sort midway.
    const auto keys = RandomKeys(rng, 200000, 50);
    // A type local to this test, so EXPECT_THROW can only be met by the hook's own exception.
    struct Quit {};
    for (const TSortSharing sharing : {TSortSharing{1, 1024}, TSortSharing{2, 64}, TSortSharing{3, 64}}) {
        for (const bool throws : {false, true}) {
            std::vector<std::uint32_t> rank;
            std::vector<std::int32_t> index;
            for (auto &e : keys) {
                rank.push_back(static_cast<std::uint32_t>(e.first));
                index.push_back(e.second);
            }
            int calls = 0;
            auto onCall = [&] {
                // The first 499 calls let the sort go on. The 500th ends it, by an exception or by
                // returning false depending on the round.
                if (++calls < 500) return true;
                if (throws) throw Quit{};
                return false;
            };
            if (throws) EXPECT_THROW(SortByRank(rank, index, onCall, sharing), Quit);
            else
                EXPECT_FALSE(SortByRank(rank, index, onCall, sharing));
            // Exactly 500 also with several threads: work still under way elsewhere must not lead
            // to another report once the hook has ended the sort.
            EXPECT_EQ(calls, 500) << "no call after the end, threads " << sharing.Threads;
            // Whatever was done, every element is still there once.
            std::sort(index.begin(), index.end());
            // The indexes began as 0 to 199999. Sorted, they must be that run again, which shows
            // that stopping midway neither lost nor doubled an element.
            for (std::size_t k = 0; k < index.size(); ++k) ASSERT_EQ(index[k], static_cast<std::int32_t>(k));
        }
    }
}

TEST(QuickSort, SmallestElementAtTheLeftEndNeverMoves) {
    std::mt19937 rng(11);
    for (int round = 0; round < 200; ++round) {
        // From 2 to 301 elements, with at most 20 different keys in the next line, so ties with
        // the smallest are common.
        const int n = 2 + static_cast<int>(rng() % 300);
        auto v = RandomKeys(rng, n, 1 + static_cast<int>(rng() % 20));
        int smallest = v[0].first;
        for (auto &e : v) smallest = std::min(smallest, e.first);
        v[0].first = smallest; // ties with other elements stay possible
        std::vector<int> touched;
        SortWithProgram(v, &touched);
        // RandomKeys gave the first element the original position 0, which tells it apart from
        // others with the same key.
        EXPECT_EQ(v[0].second, 0) << "round " << round;
        // The exchanges are checked as well, since an element that left position 0 and came back
        // would not show in the final order.
        EXPECT_EQ(std::count(touched.begin(), touched.end(), 0), 0) << "round " << round;
    }
}

TEST(QuickSort, FewerThanTwoElementsMakeNoCall) {
    std::vector<std::pair<int, int>> none, one{{5, 0}};
    // The bounds passed are 0 and -1 for no element and 0 and 0 for one. Neither may reach the
    // call hook.
    EXPECT_EQ(SortWithProgram(none), 0);
    EXPECT_EQ(SortWithProgram(one), 0);
}

// A small volume: root 5 with $Extend 11, system files, a tree below.
//   5 (root) <- 0 $MFT, 11 $Extend, 40 Docs, 50 Music, 70 top.txt
//   11 <- 24 $Quota
//   40 Docs <- 41 a.txt, 42 Sub (with extension record 43), 45 b.txt
//   42 Sub <- 44 c.txt
//   50 Music (empty)
static std::vector<TEntry> SmallVolume() {
    // Each entry gives its record number, base record, parent, kind and name, then the real,
    // allocated and used sizes. Record 43 names 42 as its base, which makes it an extension
    // record. The 700 allocated bytes of $Quota and b.txt are deliberately not whole clusters.
    return {
        {0, 0, 5, KIND_SYSTEM, "$MFT", 262144, 262144, 262144}, {5, 5, 5, KIND_SYSTEM, ".", 0, 0, 4096},
        {11, 11, 5, KIND_EXTEND, "$Extend", 0, 0, 0},           {24, 24, 11, KIND_SYSTEM, "$Quota", 100, 700, 0},
        {40, 40, 5, KIND_DIRECTORY, "Docs", 0, 0, 8192},        {41, 41, 40, KIND_FILE, "a.txt", 1000, 4096, 4096},
        {42, 42, 40, KIND_DIRECTORY, "Sub", 0, 0, 4096},        {43, 42, 40, KIND_DIRECTORY, "Sub", 0, 0, 0},
        {44, 44, 42, KIND_FILE, "c.txt", 5000, 8192, 8192},     {45, 45, 40, KIND_FILE, "b.txt", 700, 700, 0},
        {50, 50, 5, KIND_DIRECTORY, "Music", 0, 0, 0},          {70, 70, 5, KIND_FILE, "top.txt", 3, 0, 0},
    };
}

TEST(DirectoryTable, RootExtendAndBaseRecordsOfDirectoriesInIdOrder) {
    TVolumeAnalysis a;
    LoadTable(a, SmallVolume());
    a.BuildDirectoryTable();
    std::vector<std::int64_t> ids;
    for (const TDirTotals &d : a.Dirs()) {
        ids.push_back(d.ID);
        // FileIndex leads from a row back to its entry in the file table, and both must carry the
        // same record number.
        EXPECT_EQ(a.FileIDs()->Items[d.FileIndex].ID, d.ID);
        // The bitwise OR is 0 only if all four sums are 0. Building the table just makes the rows;
        // later steps add the sizes.
        EXPECT_EQ(d.RealSizeFiles | d.AllocatedSizeFiles | d.UsedSizeFiles | d.RealSizeSubdirs, 0);
    }
    // The extension record 43 of directory 42 gets no row.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{5, 11, 40, 42, 50}));
}

TEST(DirectoryTable, IndexOfDirectory) {
    TVolumeAnalysis a;
    // Asking before anything is loaded must give -1 rather than fail.
    EXPECT_EQ(a.IndexOfDirectory(5), -1); // no table at all
    LoadTable(a, SmallVolume());
    a.BuildDirectoryTable();
    struct Case {
        std::int64_t id;
        std::int32_t row;
    } cases[] = {{5, 0}, {11, 1}, {40, 2}, {42, 3}, {50, 4}, {41, -1}, {43, -1}, {0, -1}, {99, -1}, {-5, -1}};
    // The -1 cases are a file, an extension record, a system file, an absent number and a negative
    // one.
    for (const Case &c : cases) EXPECT_EQ(a.IndexOfDirectory(c.id), c.row) << c.id;
    // The rows move in the size sort; the lookup follows them.
    a.AccumulateFiles();
    a.RollUpSubtrees();
    a.SortDirectoriesBySize();
    for (const Case &c : cases) {
        const std::int32_t row = a.IndexOfDirectory(c.id);
        // Cases without a row are settled first, because -1 must not be used as an index in the
        // other branch.
        if (c.row < 0) EXPECT_EQ(row, -1) << c.id;
        else
            EXPECT_EQ(a.Dirs()[static_cast<std::size_t>(row)].ID, c.id);
    }
}

// The IDs of the entries directly inside folder id.
static std::vector<std::int64_t> ChildIDs(const TVolumeAnalysis &a, std::int64_t id) {
    std::vector<std::int64_t> ids;
    // For a number that is no folder IndexOfDirectory gives -1, and Children must answer that with
    // an empty list. Children yields positions in the file table, which are turned into record
    // numbers here.
    for (const std::int32_t i : a.Children(a.IndexOfDirectory(id))) ids.push_back(a.FileIDs()->Items[i].ID);
    return ids;
}

TEST(DirectoryTable, ChildrenOfEveryFolderBeforeAndAfterTheSizeSort) {
    TVolumeAnalysis a;
    LoadTable(a, SmallVolume());
    a.BuildDirectoryTable();
    a.AccumulateFiles();
    struct Case {
        std::int64_t id;
        std::vector<std::int64_t> children;
    } cases[] = {
        {5, {0, 11, 40, 50, 70}}, // the root is in none, itself neither
        {11, {24}},
        {40, {41, 42, 45}}, // the extension record 43 is its base's
        {42, {44}},
        {50, {}},
        {41, {}}, // a file is no folder
    };
    for (const Case &c : cases) EXPECT_EQ(ChildIDs(a, c.id), c.children) << c.id;
    a.RollUpSubtrees();
    a.SortDirectoriesBySize();
    // Looked up by record number again, since the sort has changed which row belongs to which
    // folder.
    for (const Case &c : cases) EXPECT_EQ(ChildIDs(a, c.id), c.children) << c.id << " after the sort";
    // Row to entry and back must return the same row, so both directions have to be up to date
    // after the rows have moved.
    for (std::size_t r = 0; r < a.Dirs().size(); ++r)
        EXPECT_EQ(a.RowOfEntry(a.EntryOfRow(static_cast<std::int32_t>(r))), static_cast<std::int32_t>(r));
}

TEST(FileSums, FilesAddToTheirParentOnly) {
    TVolumeAnalysis a;
    LoadTable(a, SmallVolume());
    a.BuildDirectoryTable();
    a.AccumulateFiles();
    // Root: $MFT, its own record, $Extend's record, top.txt; not Docs' index.
    const TDirTotals *root = RowOf(a, 5);
    // $MFT's 262144 and top.txt's 3. The files in Docs are not in it, as this step adds to the
    // direct parent only.
    EXPECT_EQ(root->RealSizeFiles, 262144 + 3);
    EXPECT_EQ(root->AllocatedSizeFiles, 262144);
    // $MFT's 262144 plus 4096 from the root's own record, which names itself as parent.
    EXPECT_EQ(root->UsedSizeFiles, 262144 + 4096);
    // b.txt's 700 allocated bytes are not whole clusters: counted as 0 and
    // changed in the file table too; its real size still counts.
    const TDirTotals *docs = RowOf(a, 40);
    // a.txt and b.txt, 1000 + 700; c.txt's 5000 belong to Sub.
    EXPECT_EQ(docs->RealSizeFiles, 1700);
    EXPECT_EQ(docs->AllocatedSizeFiles, 4096);
    EXPECT_EQ(docs->UsedSizeFiles, 4096);
    EXPECT_EQ(a.FileIDs()->Items[a.FileIDs()->FindIndex(45)].AllocatedSize, 0);
    EXPECT_EQ(RowOf(a, 11)->RealSizeFiles, 100);
    // $Quota's 700 allocated bytes are no whole cluster either and count as 0, while its real size
    // of 100 stays.
    EXPECT_EQ(RowOf(a, 11)->AllocatedSizeFiles, 0);
    EXPECT_EQ(RowOf(a, 42)->RealSizeFiles, 5000);
    EXPECT_EQ(RowOf(a, 50)->RealSizeFiles, 0);
}

TEST(FileSums, ClusterSizeZeroKeepsAllocatedSizes) {
    TVolumeAnalysis a;
    // The last argument sets the cluster size to 0. There is then nothing to measure whole
    // clusters by, so b.txt's 700 bytes are kept and Docs has 4096 + 700.
    LoadTable(a, SmallVolume(), 0);
    a.BuildDirectoryTable();
    a.AccumulateFiles(); // must not divide by zero
    EXPECT_EQ(RowOf(a, 40)->AllocatedSizeFiles, 4096 + 700);
    EXPECT_EQ(a.FileIDs()->Items[a.FileIDs()->FindIndex(45)].AllocatedSize, 700);
}

TEST(FileSums, EntryWhoseParentHasNoRowAddsToNoRow) {
    auto entries = SmallVolume();
    entries.push_back({80, 80, 77, KIND_FILE, "orphan.bin", 123456, 126976, 126976}); // 77 absent
    entries.push_back({81, 81, 41, KIND_FILE, "in-a-file", 99, 0, 0});                // parent is a file
    TVolumeAnalysis a;
    LoadTable(a, entries);
    RunSteps(a);
    std::int64_t total = 0;
    for (const TDirTotals &d : a.Dirs()) total += d.RealSizeFiles;
    // The sizes of SmallVolume alone, 268947 in all. Neither 123456 nor 99 may turn up in any row.
    EXPECT_EQ(total, 262144 + 3 + 100 + 1700 + 5000);
    // Every folder here hangs below the root, so the root's subtree must equal the sum of all the
    // rows' own files.
    EXPECT_EQ(RowOf(a, 5)->RealSizeSubdirs, total);
}

TEST(RollUp, SubtreeSumsAddUpTheTree) {
    TVolumeAnalysis a;
    LoadTable(a, SmallVolume());
    RunSteps(a);
    // The subtree sums include the folder's own files. Docs has 1700 + 5000 = 6700 real bytes, and
    // the root has 262147 + 100 + 6700 = 268947.
    struct Case {
        std::int64_t id, real, allocated, used;
    } cases[] = {
        {42, 5000, 8192, 8192},                                          // no subdirectories: its own files
        {50, 0, 0, 0},                                                   // empty
        {40, 1700 + 5000, 4096 + 8192, 4096 + 8192},                     // files plus Sub
        {11, 100, 0, 0},                                                 // $Extend
        {5, 262147 + 100 + 6700, 262144 + 12288, 262144 + 4096 + 12288}, // everything
    };
    for (const Case &c : cases) {
        const TDirTotals *d = RowOf(a, c.id);
        // Stops the test if the row is missing, because the next lines read through the pointer.
        ASSERT_NE(d, nullptr) << c.id;
        EXPECT_EQ(d->RealSizeSubdirs, c.real) << c.id;
        EXPECT_EQ(d->AllocatedSizeSubdirs, c.allocated) << c.id;
        EXPECT_EQ(d->UsedSizeSubdirs, c.used) << c.id;
    }
}

TEST(RollUp, OnlyDirectoryBesideTheRootIsFoundAsItsChild) {
    TVolumeAnalysis a;
    // The smallest tree with a child folder, just two rows. Sizes left out are 0, so f's 10 bytes
    // must show in both rows.
    LoadTable(a, {{5, 5, 5, KIND_SYSTEM, "."}, {30, 30, 5, KIND_DIRECTORY, "D"}, {31, 31, 30, KIND_FILE, "f", 10}});
    RunSteps(a);
    EXPECT_EQ(RowOf(a, 30)->RealSizeSubdirs, 10);
    EXPECT_EQ(RowOf(a, 5)->RealSizeSubdirs, 10);
    EXPECT_EQ(ChildIDs(a, 5), (std::vector<std::int64_t>{30}));
    EXPECT_EQ(ChildIDs(a, 30), (std::vector<std::int64_t>{31}));
}

TEST(RollUp, UnreachableRowsKeepZero) {
    auto entries = SmallVolume();
    // 60 and 61 are each other's parent; 62 hangs below 60; 63's parent is gone.
    entries.push_back({60, 60, 61, KIND_DIRECTORY, "loopA"});
    // 60 and 61 form a ring with no way in from the root. A walk that followed parents upwards
    // from either would never end.
    entries.push_back({61, 61, 60, KIND_DIRECTORY, "loopB"});
    entries.push_back({62, 62, 60, KIND_DIRECTORY, "below"});
    entries.push_back({63, 63, 99, KIND_DIRECTORY, "lost"});
    entries.push_back({64, 64, 62, KIND_FILE, "x", 500});
    entries.push_back({65, 65, 63, KIND_FILE, "y", 600});
    TVolumeAnalysis a;
    LoadTable(a, entries);
    RunSteps(a);
    for (std::int64_t id : {60, 61, 62, 63}) EXPECT_EQ(RowOf(a, id)->RealSizeSubdirs, 0) << id;
    // The direct sums are still filled, as they need only the parent's row and not a path to the
    // root.
    EXPECT_EQ(RowOf(a, 62)->RealSizeFiles, 500);
    EXPECT_EQ(RowOf(a, 63)->RealSizeFiles, 600);
    // The same total as without the added entries; the 500 and 600 bytes below unreachable folders
    // are left out.
    EXPECT_EQ(RowOf(a, 5)->RealSizeSubdirs, 262147 + 100 + 6700);
}

TEST(RollUp, WithoutRootRecordNothingIsRolledUp) {
    TVolumeAnalysis a;
    LoadTable(a, {{3, 3, 2, KIND_SYSTEM, "$Volume"},
                  {11, 11, 5, KIND_EXTEND, "$Extend"},
                  {30, 30, 5, KIND_DIRECTORY, "D"},
                  {31, 31, 30, KIND_FILE, "f", 10},
                  {32, 32, 11, KIND_FILE, "g", 20}});
    RunSteps(a);
    // $Extend and D have rows, $Volume has none. Both name record 5 as parent, which is not in the
    // table.
    ASSERT_EQ(a.Dirs().size(), 2u);
    for (const TDirTotals &d : a.Dirs()) EXPECT_EQ(d.RealSizeSubdirs, 0) << d.ID;
    // A file's size still reaches its own folder when there is no root to roll up to.
    EXPECT_EQ(RowOf(a, 30)->RealSizeFiles, 10);
}

TEST(RollUp, RecordNumbersAliasingInLowHalfVisitEachRowOnce) {
    // 2^32 + 5 looks like the root in its low 32 bits: its children would be
    // the root's children, itself among them.
    const std::int64_t alias = (std::int64_t{1} << 32) + 5;
    TVolumeAnalysis a;
    LoadTable(a, {{5, 5, 5, KIND_SYSTEM, "."},
                  {30, 30, 5, KIND_DIRECTORY, "D"},
                  {31, 31, 30, KIND_FILE, "f", 10},
                  {alias, alias, 5, KIND_DIRECTORY, "alias"}});
    RunSteps(a); // must end
    // f's 10 bytes must arrive once; a row visited twice would add them again.
    EXPECT_EQ(RowOf(a, 5)->RealSizeSubdirs, 10);
    EXPECT_EQ(RowOf(a, 30)->RealSizeSubdirs, 10);
}

TEST(RollUp, VeryDeepTree) {
    const int depth = 200000;
    std::vector<TEntry> entries{{5, 5, 5, KIND_SYSTEM, "."}};
    // Builds a chain: record 100 lies in the root, and each later one in the record numbered one
    // lower.
    for (int k = 0; k < depth; ++k) entries.push_back({100 + k, 100 + k, k == 0 ? 5 : 99 + k, KIND_DIRECTORY, "d"});
    // The file sits in the deepest folder, 99 + depth, so its 42 bytes have to climb through all
    // 200000 levels. A roll-up that called itself once per level would need as many nested calls.
    entries.push_back({100 + depth, 100 + depth, 99 + depth, KIND_FILE, "leaf", 42});
    TVolumeAnalysis a;
    LoadTable(a, entries);
    a.BuildDirectoryTable();
    a.AccumulateFiles();
    a.RollUpSubtrees();
    // Every folder, the root included, has the leaf in its subtree and nothing else.
    for (const TDirTotals &d : a.Dirs()) ASSERT_EQ(d.RealSizeSubdirs, 42) << d.ID;
}

TEST(RollUp, EmptyTableDoesNothing) {
    TVolumeAnalysis a;
    LoadTable(a, {});
    RunSteps(a);
    EXPECT_TRUE(a.Dirs().empty());
    // Row 0 does not exist in an empty table and must give an empty list.
    EXPECT_TRUE(a.Children(0).empty());
    EXPECT_TRUE(a.FileOrder().empty());
}

TEST(SizeOrders, DirectoriesDescendingAndRowsKeepTheirFields) {
    TVolumeAnalysis a;
    LoadTable(a, SmallVolume());
    a.BuildDirectoryTable();
    a.AccumulateFiles();
    a.RollUpSubtrees();
    // A copy, not a reference, because the sort moves the rows in place.
    const std::vector<TDirTotals> before = a.Dirs();
    a.SortDirectoriesBySize();
    // Equal neighbours are allowed; only a larger row after a smaller one is wrong.
    for (std::size_t k = 1; k < a.Dirs().size(); ++k) EXPECT_GE(a.Dirs()[k - 1].RealSizeSubdirs, a.Dirs()[k].RealSizeSubdirs);
    for (const TDirTotals &old : before) {
        // Found by record number, since the position has changed. The other fields must have moved
        // along with the size.
        const TDirTotals *now = RowOf(a, old.ID);
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(now->FileIndex, old.FileIndex);
        EXPECT_EQ(now->RealSizeFiles, old.RealSizeFiles);
        EXPECT_EQ(now->UsedSizeSubdirs, old.UsedSizeSubdirs);
    }
    EXPECT_EQ(a.Dirs()[0].ID, 5);
}

TEST(SizeOrders, FilesByRealSizeThenUsedSize) {
    TVolumeAnalysis a;
    LoadTable(a, {{5, 5, 5, KIND_SYSTEM, "."},
                  {20, 20, 5, KIND_FILE, "a", 100, 0, 4096},
                  {21, 21, 5, KIND_FILE, "b", 300, 0, 0},
                  {22, 22, 5, KIND_FILE, "c", 100, 0, 8192},
                  {23, 23, 5, KIND_FILE, "d", 100, 0, 0},
                  {24, 24, 5, KIND_FILE, "e", -1, 0, 0}});
    a.SortFiles();
    std::vector<std::int64_t> ids;
    for (std::int32_t i : a.FileOrder()) ids.push_back(a.FileIDs()->Items[i].ID);
    // b leads with 300. c, a and d tie at 100 and follow by used size: 8192, 4096, 0. The root
    // comes next with real size 0, as the order covers every entry and not just files, and -1
    // sorts below 0.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{21, 22, 20, 23, 5, 24}));
}

TEST(SizeOrders, FileSortSpinnerEveryHundredCalls) {
    std::mt19937 rng(3);
    struct Case {
        int files;
    } cases[] = {{0}, {1}, {50}, {6000}};
    for (const Case &c : cases) {
        std::vector<TEntry> entries;
        for (int k = 0; k < c.files; ++k)
            entries.push_back({16 + k, 16 + k, 5, KIND_FILE, "f", static_cast<std::int64_t>(rng() % 100000), 0,
                               static_cast<std::int64_t>(rng() % 3)});
        TVolumeAnalysis a;
        LoadTable(a, entries);
        // The calls the sort makes on these keys, counted on a copy.
        std::vector<std::pair<std::int64_t, std::int64_t>> keys;
        for (const TFileID &e : a.FileIDs()->Items) keys.push_back({e.RealSize, e.UsedSize});
        int calls = 0;
        // Larger keys come first, so the comparison is turned round. Pairs compare by real size
        // and then by used size, the order the file sort uses. The call count only matches if
        // these keys start in the table's order.
        QuickSortWith(
            0, static_cast<int>(keys.size()) - 1,
            [&](int x, int y) { return keys[x] < keys[y]   ? 1
                                       : keys[y] < keys[x] ? -1
                                                           : 0; },
            [&](int x, int y) { std::swap(keys[x], keys[y]); }, [&] { ++calls; });

        std::vector<std::int64_t> turns;
        int pumps = 0;
        std::vector<std::size_t> turnsAtPump;
        // The hooks are set after loading and just before the sort, so they see this step only.
        a.Hooks.Progressed = [&](const TScanProgress &p) {
            EXPECT_EQ(p.Step, TScanStep::SortingFiles);
            turns.push_back(p.SortTurns);
        };
        a.Hooks.Pump = [&] {
            ++pumps;
            // Notes how many turns had been reported by the time of each pump, which fixes the
            // order of the two hooks.
            turnsAtPump.push_back(turns.size());
            return true;
        };
        EXPECT_TRUE(a.SortFiles());
        // Whole division, so the calls after the last full hundred add nothing. 50 files make
        // fewer than 100 calls and hence no pump.
        ASSERT_EQ(pumps, calls / 100) << c.files;
        // A turn at the start and one per 100 calls, each followed by a pump.
        ASSERT_EQ(turns.size(), static_cast<std::size_t>(1 + calls / 100));
        for (std::size_t k = 0; k < turns.size(); ++k) EXPECT_EQ(turns[k], static_cast<std::int64_t>(k));
        // The first pump follows the starting turn and the one for call 100, so it sees 2 turns,
        // and each later pump sees one more.
        for (std::size_t k = 0; k < turnsAtPump.size(); ++k) EXPECT_EQ(turnsAtPump[k], k + 2);
    }
}

TEST(SizeOrders, EveryFileTableEntryOnceInFileOrder) {
    TVolumeAnalysis a;
    LoadTable(a, SmallVolume());
    RunSteps(a);
    // A sorted copy must read 0, 1, 2 and so on, which holds only if no entry is missing or listed
    // twice.
    std::vector<std::int32_t> order = a.FileOrder();
    std::sort(order.begin(), order.end());
    for (std::int32_t k = 0; k < a.FileIDs()->Count(); ++k) EXPECT_EQ(order[k], k);
}
