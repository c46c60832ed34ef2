// Little-endian fields of on-disk structures (the machines this runs on are
// little-endian, as NTFS is).
#pragma once

#include <cstdint>
#include <cstring>

namespace platform {

inline std::uint16_t U16(const std::uint8_t *p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t U32(const std::uint8_t *p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline std::uint64_t U64(const std::uint8_t *p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline std::int64_t I64(const std::uint8_t *p) { return static_cast<std::int64_t>(U64(p)); }

} // namespace platform
