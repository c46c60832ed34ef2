// Builds one MFT file record attribute by attribute, for the volume
// generator: header, resident and non-resident attributes, the end marker
// and the update sequence.
#pragma once

#include "ntfs/Layout.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace gen {

// A stretch of clusters a non-resident attribute maps.
struct Run {
    std::int64_t Lcn = 0;
    std::int64_t Length = 0;
};

template <class T> void Put(std::uint8_t *at, std::size_t offset, T value) {
    std::memcpy(at + offset, &value, sizeof value);
}

inline std::size_t Align8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

// The mapping pairs of runs, ending in the 0 that closes them.
std::vector<std::uint8_t> EncodeRuns(const std::vector<Run> &runs);

class RecordWriter {
public:
    explicit RecordWriter(std::uint32_t recordSize) : bytes_(recordSize) {}

    void Begin(std::uint32_t number, std::uint16_t sequence, std::uint16_t flags, std::uint64_t baseReference,
               std::uint16_t links);
    // Each returns the attribute's instance number.
    std::uint16_t Resident(std::uint32_t type, std::u16string_view name, const void *value, std::uint32_t length,
                           bool indexed = false);
    std::uint16_t NonResident(std::uint32_t type, std::u16string_view name, const std::vector<Run> &runs,
                              std::int64_t dataSize, std::uint32_t clusterSize);
    // An attribute taken whole from another record.
    void Copy(const std::uint8_t *attribute, std::size_t length);
    // Bytes left for attributes, the end marker kept aside.
    std::size_t Room() const { return bytes_.size() - at_ - 8; }
    // Writes the end marker and the update sequence; the record goes to out.
    void Finish(std::uint8_t *out);

private:
    std::uint8_t *Open(std::uint32_t type, std::size_t length, bool nonResident, std::u16string_view name,
                       std::size_t nameOffset);
    std::vector<std::uint8_t> bytes_;
    std::size_t at_ = 0;
    std::uint16_t instance_ = 0;
};

} // namespace gen
