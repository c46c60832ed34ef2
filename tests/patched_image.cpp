/*
 * Holds a fixture's image twice: as bytes in memory for tests to patch, and as a volume opened on
 * the untouched file, which tells where records lie. Damage done to the patched boot sector or
 * $MFT therefore does not shift the offsets used for later patches. Saving writes the patched
 * bytes to a temporary file.
 */
#include "patched_image.h"

#include "ntfs/Records.h"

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
    // The offset comes from the uncut fixture, while a test may have shortened Bytes, so the
    // record's end is checked against what is left.
    if (r + RecordSize > Bytes.size()) return found; // cut off
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(Bytes.data());
    ntfs::AttributeWalk walk = ntfs::FileRecord(ntfs::Bytes(bytes + r, RecordSize)).Attributes();
    for (ntfs::Attribute a; walk.Next(a);)
        if (a.Type() == type || type == 0) found.push_back(static_cast<std::size_t>(a.bytes().data() - bytes));
    return found;
}

void PatchedImage::Random(std::size_t at, std::size_t length) {
    // Seeded afresh on each call, so two calls of equal length write the same bytes.
    std::mt19937 rng(1);
    for (std::size_t i = 0; i < length; ++i) Bytes[at + i] = static_cast<char>(rng());
}

const std::string &PatchedImage::Save() {
    // The path is chosen once, so a later save overwrites the earlier image.
    if (Path.empty()) Path = TempDir() + "/" + Fixture + ".img";
    WriteFileBytes(Path, Bytes);
    return Path;
}
