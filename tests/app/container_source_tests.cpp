// Container sources read from several threads at once, as the scan's two
// walkers read them: every read gives the raw image's bytes (each thread
// that finds a handle busy reads through another), and an EWF chunk that
// fails its checksum fails every read that touches it, however often and
// through whichever handle, and is counted once.
#include "platform/sources/ByteSource.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Reads of random ranges on four threads at once, each compared with the raw bytes.
void ReadsOnFourThreads(const platform::ByteSource &source, const std::string &raw) {
    ASSERT_EQ(source.Size(), raw.size());
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937_64 random(t);
            std::vector<char> buffer(256 * 1024);
            for (int i = 0; i < 200; ++i) {
                const std::size_t length = 1 + random() % buffer.size();
                const std::size_t offset = random() % (raw.size() - length);
                if (!source.Read(offset, buffer.data(), length) ||
                    raw.compare(offset, length, buffer.data(), length) != 0)
                    ++wrong;
            }
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

std::shared_ptr<platform::ByteSource> Open(const std::string &path) {
    std::string why;
    auto source = platform::ByteSource::Open(path, nullptr, &why);
    EXPECT_NE(source, nullptr) << path << ": " << why;
    return source;
}

TEST(ContainerSources, ThreadsReadTheRawBytes) {
    for (const char *tool : {"qemu-img", "ewfacquire"})
        if (!HaveCommand(tool)) GTEST_SKIP() << tool << " is not installed (tools/deps.sh installs it)";
    const std::string raw = FixtureImage("basic"), dir = TempDir();
    const std::string bytes = ReadFileBytes(raw);
    const struct {
        std::string Made, Command;
    } cases[] = {
        {dir + "/basic.qcow2", "qemu-img convert -q -f raw -O qcow2 '" + raw + "' '" + dir + "/basic.qcow2'"},
        {dir + "/basic.vhdx", "qemu-img convert -q -f raw -O vhdx '" + raw + "' '" + dir + "/basic.vhdx'"},
        {dir + "/basic.E01", "ewfacquire -u -q -c deflate:best -t '" + dir + "/basic' '" + raw + "'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Made);
        int status = -1;
        RunCommand(c.Command + " >/dev/null 2>&1", &status);
        ASSERT_EQ(status, 0);
        const auto source = Open(c.Made);
        ASSERT_NE(source, nullptr);
        ReadsOnFourThreads(*source, bytes);
        EXPECT_EQ(source->Damage(), "");
    }
}

TEST(ContainerSources, DamagedEwfChunkFailsEveryRead) {
    if (!HaveCommand("ewfacquire")) GTEST_SKIP() << "ewfacquire is not installed (tools/deps.sh installs it)";
    const std::string raw = FixtureImage("basic"), dir = TempDir();
    int status = -1;
    RunCommand("ewfacquire -u -q -c none -t '" + dir + "/plain' '" + raw + "' >/dev/null 2>&1", &status);
    ASSERT_EQ(status, 0);
    std::string e01 = ReadFileBytes(dir + "/plain.E01");
    const std::string image = ReadFileBytes(raw);
    // The 40th record of $MFT, flipped in the container: where it lies in the image.
    std::size_t inE01 = 0, inImage = 0;
    for (int found = 0; found < 40; ++found) {
        inE01 = e01.find("FILE0", inE01 + 1);
        inImage = image.find("FILE0", inImage + 1);
        ASSERT_NE(inE01, std::string::npos);
    }
    e01[inE01 + 100] = static_cast<char>(e01[inE01 + 100] ^ 0xFF);
    WriteFileBytes(dir + "/bad.E01", e01);
    const auto source = Open(dir + "/bad.E01");
    ASSERT_NE(source, nullptr);
    std::atomic<int> passed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            char record[1024];
            for (int i = 0; i < 50; ++i)
                if (source->Read(inImage, record, sizeof record)) ++passed;
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(passed.load(), 0);
    EXPECT_EQ(source->Damage(), "EWF image: 1 chunk failed its checksum; the records in it were not read");
    // The rest of the image reads as it is.
    char first[4096];
    ASSERT_TRUE(source->Read(0, first, sizeof first));
    EXPECT_EQ(image.compare(0, sizeof first, first, sizeof first), 0);
}

} // namespace
