// The lists worth looking at against The Sleuth Kit's reading of the same
// volume (fls -l for sizes and modification times, istat's flags aside).
#include "analysis_test_util.h"

#include "analysis/Discover.h"
#include "platform/Utf.h"
#include "platform/drives/DriveTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

namespace {

struct TFlsFile {
    std::int64_t Size = 0;
    std::string Modified; // "2024-01-01 00:00:00", as fls -z UTC writes it
};

// Every allocated file fls lists with its unnamed stream, by record; names
// from '$' (system files, whose data fls shows by stream) left out. The
// lists are compared over the files both read.
std::map<std::int64_t, TFlsFile> FlsFiles(const std::string &image) {
    std::map<std::int64_t, TFlsFile> files;
    std::istringstream allocated(RunCommand("ils -a '" + image + "'"));
    std::set<std::int64_t> inUse;
    for (std::string line; std::getline(allocated, line);)
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) inUse.insert(std::stoll(line));
    std::istringstream listed(RunCommand("fls -l -r -p -u -z UTC '" + image + "'"));
    for (std::string line; std::getline(listed, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
        if (f.size() < 9 || f[0].rfind("r/r ", 0) != 0) continue;
        const std::string name = f[1].substr(f[1].rfind('/') + 1);
        const std::int64_t record = std::stoll(f[0].substr(f[0].find_first_not_of("r/ *")));
        // A file fls lists without its data attribute ("r/r 96:", a sparse
        // file it cannot read) has no size to compare.
        if (name.find(':') != std::string::npos || name[0] == '$' || !inUse.count(record) ||
            f[0].find('-') == std::string::npos)
            continue;
        files[record] = {std::stoll(f[6]), f[2].substr(0, 19)};
    }
    return files;
}

std::string TimeText(std::int64_t fileTime) {
    const std::time_t t = static_cast<std::time_t>(fileTime / 10000000 - 11644473600LL);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::gmtime(&t));
    return text;
}

} // namespace

TEST(Discover, ListsAgreeWithTheSleuthKit) {
    if (RunCommand("command -v fls").empty()) GTEST_SKIP() << "The Sleuth Kit's fls is not installed";
    for (const std::string &image : {FixtureImage("basic"), SampleImage()}) {
        SCOPED_TRACE(image);
        platform::ResetDrives();
        std::string why;
        const auto letters = platform::AddSource(image, 0, &why);
        ASSERT_FALSE(letters.empty()) << why;
        TVolumeAnalysis a;
        a.KeepRecordExtras = true;
        ASSERT_TRUE(a.ChooseDrive(std::string(1, letters[0]) + ":\\"));
        ASSERT_TRUE(a.ScanDrive());
        const std::map<std::int64_t, TFlsFile> fls = FlsFiles(image);
        ASSERT_GT(fls.size(), 20u);
        const TFileIDs &t = *a.FileIDs();
        auto userFiles = [&](TDiscoverList list) {
            std::vector<std::int32_t> out;
            for (std::int32_t i : DiscoverFiles(a, list, 100000))
                if (fls.count(t.Items[static_cast<std::size_t>(i)].ID)) out.push_back(i);
            return out;
        };
        // Largest: the same sizes in the same order, each file's as fls reads it.
        std::vector<std::int64_t> sizes, flsSizes;
        for (const auto &[record, f] : fls) flsSizes.push_back(f.Size);
        std::sort(flsSizes.rbegin(), flsSizes.rend());
        for (std::int32_t i : userFiles(TDiscoverList::Largest)) {
            sizes.push_back(t.Items[static_cast<std::size_t>(i)].RealSize);
            const auto it = fls.find(t.Items[static_cast<std::size_t>(i)].ID);
            if (it != fls.end()) {
                EXPECT_EQ(sizes.back(), it->second.Size) << t.Items[static_cast<std::size_t>(i)].ID;
            }
        }
        EXPECT_EQ(sizes, flsSizes);
        // Newest and oldest: the modification times, in order, and fls's of each.
        std::vector<std::string> newest, flsTimes;
        for (const auto &[record, f] : fls) flsTimes.push_back(f.Modified);
        std::sort(flsTimes.rbegin(), flsTimes.rend());
        for (std::int32_t i : userFiles(TDiscoverList::Newest)) {
            newest.push_back(TimeText(t.Details[static_cast<std::size_t>(i)].ModificationTime));
            const auto it = fls.find(t.Items[static_cast<std::size_t>(i)].ID);
            if (it != fls.end()) {
                EXPECT_EQ(newest.back(), it->second.Modified);
            }
        }
        EXPECT_EQ(newest, flsTimes);
        std::vector<std::int32_t> oldest = userFiles(TDiscoverList::Oldest);
        ASSERT_EQ(oldest.size(), newest.size());
        EXPECT_EQ(TimeText(t.Details[static_cast<std::size_t>(oldest.front())].ModificationTime), flsTimes.back());
        // A cap keeps the head of the list.
        const std::vector<std::int32_t> all = DiscoverFiles(a, TDiscoverList::Largest, 100000);
        const std::vector<std::int32_t> three = DiscoverFiles(a, TDiscoverList::Largest, 3);
        EXPECT_EQ(three, std::vector<std::int32_t>(all.begin(), all.begin() + 3));
        // Sparse and compressed files carry the attribute; linked ones more names than one.
        for (std::int32_t i : DiscoverFiles(a, TDiscoverList::Sparse, 1000))
            EXPECT_NE(t.Details[static_cast<std::size_t>(i)].Flags & 0x200u, 0u);
        for (std::int32_t i : DiscoverFiles(a, TDiscoverList::Compressed, 1000))
            EXPECT_NE(t.Details[static_cast<std::size_t>(i)].Flags & 0x800u, 0u);
        EXPECT_FALSE(DiscoverFiles(a, TDiscoverList::Sparse, 1000).empty());
        EXPECT_FALSE(DiscoverFiles(a, TDiscoverList::Compressed, 1000).empty());
        const std::vector<std::int32_t> linked = DiscoverFiles(a, TDiscoverList::Linked, 1000);
        EXPECT_FALSE(linked.empty());
        for (std::int32_t i : linked) EXPECT_GT(t.Extras[static_cast<std::size_t>(i)].LinkCount, 1);
        // What the filter hides is in no list.
        a.Filter.Exclude = {"*.bin"};
        ASSERT_TRUE(a.ApplyFilter());
        for (std::int32_t i : DiscoverFiles(a, TDiscoverList::Largest, 100000)) {
            const std::u16string_view name = t.Name(i);
            EXPECT_FALSE(name.size() >= 4 && name.substr(name.size() - 4) == u".bin");
        }
    }
}
