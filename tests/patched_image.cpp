#include "patched_image.h"

#include "test_util.h"

#include <random>

std::unique_ptr<platform::NtfsImage> OpenNtfsImage(const std::string &path, std::string *why) {
    auto src = platform::ByteSource::Open(path, nullptr, nullptr);
    return src ? platform::NtfsImage::Open(src, 0, src->Size(), why) : nullptr;
}

PatchedImage::PatchedImage(const std::string &fixture) : Fixture(fixture) {
    const std::string path = FixtureImage(fixture);
    Bytes = ReadFileBytes(path);
    Clean = OpenNtfsImage(path);
    if (!Clean) return;
    RecordSize = Clean->Geometry().BytesPerFileRecord;
    ClusterSize = Clean->Geometry().BytesPerCluster;
    Records = Clean->MftRecordCount();
}

std::vector<std::size_t> PatchedImage::Attributes(std::int64_t n, std::uint32_t type) const {
    std::vector<std::size_t> found;
    if (Clean->RecordVolumeOffset(n) < 0) return found;
    const std::size_t r = Record(n);
    if (r + RecordSize > Bytes.size()) return found; // cut off
    std::size_t off = Get<std::uint16_t>(r + 0x14);
    while (off + 8 <= RecordSize) {
        const std::uint32_t t = Get<std::uint32_t>(r + off), len = Get<std::uint32_t>(r + off + 4);
        if (t == 0xFFFFFFFF || len == 0) break;
        if (t == type || type == 0) found.push_back(r + off);
        off += len;
    }
    return found;
}

void PatchedImage::Random(std::size_t at, std::size_t length) {
    std::mt19937 rng(1);
    for (std::size_t i = 0; i < length; ++i) Bytes[at + i] = static_cast<char>(rng());
}

const std::string &PatchedImage::Save() {
    if (Path.empty()) Path = TempDir() + "/" + Fixture + ".img";
    WriteFileBytes(Path, Bytes);
    return Path;
}
