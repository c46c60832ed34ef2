// The pieces of a filter that the command line and the filter line read:
// patterns, sizes and times; what a filter hides is checked against real
// volumes in tests/app/filter_test.py.
#include "analysis/FileTypes.h"
#include "analysis/ScanFilter.h"

#include <gtest/gtest.h>

TEST(ScanFilter, GlobsMatchAsFileNamesDo) {
    const struct {
        const char *Pattern, *Text;
        bool Matches;
    } cases[] = {
        {"*.iso", "disc.iso", true},
        {"*.iso", "disc.iso.part", false},
        {"~*", "~$report.docx", true},
        {"~*", "a~b", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"a?c", "a\u00e9c", true},
        {"*", "", true},
        {"?", "", false},
        {"*a*b*c", "xaxbxbxc", true},
        {"*a*b*c", "xaxbxbx", false},
        {"c:\\win*", "c:\\windows\\x", true},
        {"*\\temp", "c:\\a\\temp", true},
        {"*\\temp", "c:\\a\\temp\\b", false},
    };
    for (const auto &c : cases) EXPECT_EQ(GlobMatches(c.Pattern, c.Text), c.Matches) << c.Pattern << " " << c.Text;
    // Case is folded beyond ASCII, as NTFS compares names (the Windows
    // command line folds A to Z only).
#ifndef _WIN32
    EXPECT_TRUE(GlobMatches(FoldCase("R\xc3\x89SUM\xc3\x89*"), FoldCase("r\xc3\xa9sum\xc3\xa9.txt")));
#endif
}

TEST(ScanFilter, SizesAndTimes) {
    std::int64_t n = -1;
    using TCase = std::pair<const char *, std::int64_t>;
    for (const auto &[text, bytes] :
         {TCase{"0", 0}, TCase{"1000", 1000}, TCase{"4K", 4096}, TCase{"3m", 3LL << 20}, TCase{"2G", 2LL << 30}}) {
        EXPECT_TRUE(ParseFilterSize(text, n)) << text;
        EXPECT_EQ(n, bytes) << text;
    }
    for (const char *bad : {"", "K", "-1", "1.5G", "12X", "1KB", "99999999999999999999", "9999999999G"})
        EXPECT_FALSE(ParseFilterSize(bad, n)) << bad;
    // 100 ns units from 1601-01-01 UTC.
    const std::int64_t epoch = 116444736000000000LL; // 1970-01-01
    for (const auto &[text, time] :
         {TCase{"1970-01-01", epoch}, TCase{"1970-01-02T00:00", epoch + 864000000000LL},
          TCase{"2024-02-29 12:30:15Z", epoch + 17092098150000000LL}, TCase{"1601-01-01", 0}}) {
        EXPECT_TRUE(ParseFilterTime(text, n)) << text;
        EXPECT_EQ(n, time) << text;
    }
    for (const char *bad : {"2023-02-29", "2024-13-01", "2024-04-31", "2024-05-01T24:00", "2024-05-01T12", "2024-5-1",
                            "2024-05-01T12:30:60", "1600-12-31", "yesterday", "2024-05-01Z0"})
        EXPECT_FALSE(ParseFilterTime(bad, n)) << bad;
}

TEST(ScanFilter, TheFilterLine) {
    TScanFilter f;
    SetFilterPatterns("*.iso  !~* C:\\Data !*\\node_modules !", f);
    EXPECT_EQ(f.Include, (std::vector<std::string>{"*.iso", "C:\\Data"}));
    EXPECT_EQ(f.Exclude, (std::vector<std::string>{"~*", "*\\node_modules"}));
    EXPECT_TRUE(f.Active());
    SetFilterPatterns("", f);
    EXPECT_FALSE(f.Active());
}
