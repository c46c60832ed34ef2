// A listing of full paths sorted by name, in code-point order or in a
// language's collation, is worked out from the folders; it must be the
// order the paths' texts sort in, and a table or a collation whose paths
// cannot be ordered that way must still sort by the texts.
#include "analysis_test_util.h"

#include "analysis/CollationOrder.h"
#include "analysis/Listing.h"
#include "analysis/ListingSort.h"
#include "analysis/PathCollation.h"
#include "analysis/PathOrder.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <optional>
#include <random>

namespace {

// The order of the Name cells' texts, sorted as keys (on two cores: the
// folder paths are made first).
std::vector<std::uint32_t> TextOrder(const TVolumeAnalysis &a, const TListing &l, bool reversed) {
    a.FileIDs()->PrepareFolderPaths();
    return CollationOrder(
        l.Rows.size(),
        [&](std::size_t r, std::string &out) { AppendCellText(a, l, r, ColumnIndex(TColumn::Name), out); }, reversed);
}

// The folders' order in the default locale's collation.
std::optional<std::vector<std::uint32_t>> FolderOrder(const TVolumeAnalysis &a, const TListing &l, bool reversed) {
    const QLocale locale;
    TNameKeysMaker keys;
    if (locale.language() != QLocale::C)
        keys = [locale]() -> std::unique_ptr<TNameKeys> { return TPathCollation::Make(locale); };
    return PathOrder(
        *a.FileIDs(), l.Rows.size(), [&](std::size_t r) { return RowFileIndex(a, l, r); }, reversed, keys);
}

// The default locale for a scope.
class TLocaleScope {
public:
    explicit TLocaleScope(const char *name) { QLocale::setDefault(QLocale(QString::fromLatin1(name))); }
    ~TLocaleScope() { QLocale::setDefault(Before); }

private:
    const QLocale Before;
};

TListingOptions Options(bool dirs, bool files) {
    TListingOptions o;
    o.ShowDirectories = dirs;
    o.ShowFiles = files;
    return o;
}

// Every volume-wide listing and one folder's, both ways, in the default
// locale: the texts' order from the folders wherever they give one, and
// from the header sort. The listing of everything has plain paths or not as
// said.
void ExpectTextOrder(const TVolumeAnalysis &a, bool plain, const std::string &label) {
    std::vector<TListing> listings;
    for (auto [dirs, files] : {std::pair{false, true}, {true, false}, {true, true}})
        listings.push_back(BuildDirectoryListing(a, 0, "", Options(dirs, files)));
    listings.push_back(BuildDirectoryListing(a, 5, "C:\\", Options(true, true)));
    for (const TListing &l : listings)
        for (bool reversed : {false, true}) {
            const std::string what = label + " rows " + std::to_string(l.Rows.size()) + (reversed ? " reversed" : "");
            const std::vector<std::uint32_t> expected = TextOrder(a, l, reversed);
            const auto folders = FolderOrder(a, l, reversed);
            if (&l == &listings[2]) {
                EXPECT_EQ(folders.has_value(), plain) << what;
            }
            if (folders) {
                EXPECT_TRUE(*folders == expected) << what;
            }
            const TListing sorted = SortedListing(a, l, TColumn::Name, reversed);
            ASSERT_EQ(sorted.Rows.size(), expected.size()) << what;
            for (std::size_t k = 0; k < expected.size(); ++k)
                ASSERT_EQ(sorted.Rows[k], l.Rows[expected[k]]) << what << " at " << k;
        }
}

std::vector<TEntry> Base() { return {{5, 5, 5, KIND_SYSTEM, "."}, {11, 11, 5, KIND_EXTEND, "$Extend"}}; }

std::vector<TEntry> with(std::vector<TEntry> entries, const std::vector<TEntry> &more) {
    entries.insert(entries.end(), more.begin(), more.end());
    return entries;
}

} // namespace

// Names that order differently alone than in a path ("a" the folder against
// "a.b" and "a_": "\" lies between them), a file and a folder of one name,
// equal names, characters beyond the BMP against those above the
// surrogates; and tables whose paths do not follow their folders.
TEST(PathOrder, GivesTheOrderOfThePathsTexts) {
    std::vector<TEntry> tricky = Base();
    const std::vector<std::pair<std::int64_t, std::string>> names = {
        {5, "a"},    {5, "a.b"},   {5, "a_"},       {5, "A"},  {5, "\xEF\xBC\xA1"}, {5, "\xF0\x9F\x98\x80"},
        {5, "Z"},    {5, "a0"},    {5, "\xC3\xA9"}, {40, "y"}, {40, "x"},           {40, "dup"},
        {40, "dup"}, {41, "deep"}, {5, "dup"},      {5, "dup"}};
    std::int64_t id = 60;
    for (const auto &[parent, name] : names) {
        tricky.push_back({id, id, parent, KIND_FILE, name, id});
        ++id;
    }
    tricky.push_back({40, 40, 5, KIND_DIRECTORY, "a"});
    tricky.push_back({41, 41, 40, KIND_DIRECTORY, "a b"});
    std::sort(tricky.begin(), tricky.end(), [](const TEntry &x, const TEntry &y) { return x.ID < y.ID; });
    const struct {
        const char *label;
        std::vector<TEntry> entries;
        bool plain;
    } cases[] = {
        {"tricky names", tricky, true},
        {"two folders of one name",
         with(Base(), {{40, 40, 5, KIND_DIRECTORY, "same"},
                       {41, 41, 5, KIND_DIRECTORY, "same"},
                       {50, 50, 40, KIND_FILE, "a"},
                       {51, 51, 41, KIND_FILE, "b"},
                       {52, 52, 40, KIND_FILE, "c"}}),
         false},
        {"a backslash in a name", with(Base(), {{50, 50, 5, KIND_FILE, "a\\b"}, {51, 51, 5, KIND_FILE, "a"}}), false},
        // The table's name ends at a 0 (the rest is kept for the exports only).
        {"a 0 in a name", with(Base(), {{50, 50, 5, KIND_FILE, std::string("x\0y", 3)}, {51, 51, 5, KIND_FILE, "x"}}),
         true},
        {"a folder loop",
         with(Base(), {{40, 40, 41, KIND_DIRECTORY, "p"},
                       {41, 41, 40, KIND_DIRECTORY, "q"},
                       {50, 50, 40, KIND_FILE, "f"},
                       {51, 51, 5, KIND_FILE, "g"}}),
         false},
    };
    const TLocaleScope codePoints("C");
    for (const auto &c : cases) {
        TVolumeAnalysis a;
        LoadTable(a, c.entries);
        RunSteps(a);
        ExpectTextOrder(a, c.plain, c.label);
    }
    // Half a surrogate pair is written as U+FFFD in a text.
    TVolumeAnalysis a;
    LoadTable(a, Base(), [](TFileIDs &table) {
        TRecordInfo info;
        info.ParentID = 5;
        table.Add(std::u16string(u"\\x") + char16_t(0xD800) + u"y", KIND_FILE, 30, 30, info);
        table.Add(u"\\x\uFFFEy", KIND_FILE, 31, 31, info);
    });
    RunSteps(a);
    ExpectTextOrder(a, false, "half a surrogate pair");
}

namespace {

// A random tree whose files share names and whose folders' names differ
// (a number ends each), from pieces that collations order apart from code
// points and from each other: case, accents composed and not,
// contractions, expansions, kana with a length mark, punctuation, digits,
// characters beyond the BMP.
std::vector<TEntry> RandomTree(std::int64_t entries, unsigned seed) {
    std::mt19937 random(seed);
    const char *const pieces[] = {"a",
                                  "A",
                                  "b",
                                  "\xC3\xA4",
                                  "a\xCC\x88",
                                  "ae",
                                  "\xC3\xA6",
                                  "aa",
                                  "\xC3\xA5",
                                  "c",
                                  "ch",
                                  "h",
                                  "\xC3\xA9",
                                  "e\xCC\x81",
                                  "e",
                                  "i",
                                  "I",
                                  "\xC4\xB1",
                                  "\xC4\xB0",
                                  "\xC3\x9F",
                                  "ss",
                                  " ",
                                  "-",
                                  "_",
                                  ".",
                                  "~",
                                  "0",
                                  "1",
                                  "9",
                                  "10",
                                  "\xE6\x97\xA5",
                                  "\xE3\x81\x8B",
                                  "\xE3\x82\xAB",
                                  "\xE3\x83\xBC",
                                  "\xF0\x9F\x98\x80",
                                  "\xEF\xBC\xA1"};
    auto name = [&] {
        std::string n;
        for (std::size_t k = 1 + random() % 3; k > 0; --k) n += pieces[random() % std::size(pieces)];
        return n;
    };
    std::vector<TEntry> tree = Base();
    std::vector<std::int64_t> folders{5};
    for (std::int64_t id = 40; id < 40 + entries; ++id) {
        const std::int64_t parent = folders[random() % folders.size()];
        if (id % 40 == 0) {
            tree.push_back({id, id, parent, KIND_DIRECTORY, name() + std::to_string(id)});
            folders.push_back(id);
        } else {
            tree.push_back({id, id, parent, KIND_FILE, name(), static_cast<std::int64_t>(random() % 1000)});
        }
    }
    return tree;
}

} // namespace

// Every collation orders the paths' texts from their folders, but the one
// that compares accents from the end of a text; and a name that weighs as
// "\" does, or two folders of one first level, leave it to the texts.
TEST(PathOrder, InEachCollationGivesTheOrderOfThePathsTexts) {
    TVolumeAnalysis tree;
    LoadTable(tree, RandomTree(4000, 5));
    RunSteps(tree);
    TVolumeAnalysis slash, folders;
    LoadTable(slash, with(Base(), {{50, 50, 5, KIND_FILE, "a\xEF\xBC\xBC" /*fullwidth reverse solidus*/},
                                   {51, 51, 5, KIND_DIRECTORY, "a"},
                                   {52, 52, 51, KIND_FILE, "b"}}));
    LoadTable(folders, with(Base(), {{40, 40, 5, KIND_DIRECTORY, "Docs"},
                                     {41, 41, 5, KIND_DIRECTORY, "docs"},
                                     {50, 50, 40, KIND_FILE, "a"},
                                     {51, 51, 41, KIND_FILE, "b"}}));
    for (TVolumeAnalysis *a : {&slash, &folders}) RunSteps(*a);
    for (const char *name : {"C", "en_US", "de_DE", "sv_SE", "da_DK", "cs_CZ", "fr_CA", "ja_JP", "tr_TR"}) {
        const TLocaleScope scope(name);
        const bool collation = std::string(name) != "C";
        ExpectTextOrder(tree, std::string(name) != "fr_CA", std::string(name) + " random tree");
        ExpectTextOrder(slash, !collation, std::string(name) + " a name that weighs as \\");
        ExpectTextOrder(folders, !collation, std::string(name) + " folders of one first level");
    }
}

// Enough rows for both cores.
TEST(PathOrder, ManyRowsOnTwoCores) {
    TVolumeAnalysis a;
    LoadTable(a, RandomTree(90000, 11));
    RunSteps(a);
    for (const char *name : {"C", "en_US"}) {
        const TLocaleScope scope(name);
        ExpectTextOrder(a, true, std::string(name) + " random tree");
    }
}

// Real volumes: their system files, streams and folders.
TEST(PathOrder, RealVolumesSortAsTheirTexts) {
    for (const char *name : {"basic", "mftfrag", "rec4k"}) {
        const std::string image = FixtureImage(name);
        ASSERT_FALSE(image.empty()) << name;
        TVolumeAnalysis a;
        ASSERT_TRUE(ScanImage(a, image));
        for (const char *locale : {"C", "en_US"}) {
            const TLocaleScope scope(locale);
            ExpectTextOrder(a, true, std::string(name) + " " + locale);
        }
    }
}
