// A fixture volume's bytes in memory, patched by the tests to make damaged
// and crafted cases.
#pragma once

#include "ntfs/Layout.h"
#include "platform/standin/NtfsImage.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Attribute types the tests aim at.
constexpr std::uint32_t kStandardInformation = ntfs::type::StandardInformation,
                        kAttributeList = ntfs::type::AttributeList, kFileName = ntfs::type::FileName,
                        kData = ntfs::type::Data, kBitmap = ntfs::type::Bitmap;

// The whole image, opened as the scan opens it.
std::unique_ptr<platform::NtfsImage> OpenNtfsImage(const std::string &path, std::string *why = nullptr);

struct PatchedImage {
    explicit PatchedImage(const std::string &fixture);

    std::string Fixture;
    std::string Bytes;
    std::uint32_t RecordSize = 1024, ClusterSize = 4096;
    std::int64_t Records = 0;
    // The fixture itself, unpatched: where records lie and what they held.
    std::unique_ptr<platform::NtfsImage> Clean;

    // The first byte of record n in the image.
    std::size_t Record(std::int64_t n) const { return static_cast<std::size_t>(Clean->RecordVolumeOffset(n)); }
    // Offsets of the attributes of a type (0: of every type) in record n, read
    // from the patched bytes.
    std::vector<std::size_t> Attributes(std::int64_t n, std::uint32_t type) const;
    std::size_t Attribute(std::int64_t n, std::uint32_t type) const { return Attributes(n, type).at(0); }
    // The first byte of the mapping pairs of a non-resident attribute.
    std::size_t MappingPairs(std::size_t attr) const {
        return attr + Get<std::uint16_t>(attr + ntfs::nonresident::MappingPairsOffset);
    }

    template <class T> T Get(std::size_t at) const {
        T v;
        std::memcpy(&v, &Bytes[at], sizeof v);
        return v;
    }
    template <class T> void Put(std::size_t at, T value) { std::memcpy(&Bytes[at], &value, sizeof value); }
    void Fill(std::size_t at, std::size_t length, int value) { std::memset(&Bytes[at], value, length); }
    // The same pseudo-random bytes on every run.
    void Random(std::size_t at, std::size_t length);
    void Flip(std::size_t at, int bit) { Bytes[at] = static_cast<char>(Bytes[at] ^ (1 << bit)); }

    // Writes the bytes to the image file of this patcher, in a temporary
    // folder of the test; its path.
    const std::string &Save();
    std::string Path;
};
