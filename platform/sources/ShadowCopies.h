// Volume shadow copies: each store on an NTFS volume is the volume as it was
// when the store was made, readable as a source of its own (libvshadow).
#pragma once

#include "platform/sources/ByteSource.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace platform::sources {

struct ShadowStore {
    int Number = 0;                 // from 1, in the order the volume lists them
    std::uint64_t CreationTime = 0; // 100 ns units since 1601 (FILETIME), UTC
    std::uint64_t Size = 0;         // bytes of the volume as the store keeps it
};

// A store's creation time as "2026-12-01 10:00:00", in UTC; "?" before 1970.
inline std::string ShadowTimeText(std::uint64_t creationTime) {
    constexpr std::uint64_t k1970 = 116444736000000000ull; // 100 ns units from 1601 to 1970
    if (creationTime < k1970) return "?";
    using namespace std::chrono;
    const sys_seconds at{seconds{(creationTime - k1970) / 10000000}};
    const year_month_day day{floor<days>(at)};
    const hh_mm_ss<seconds> time{at - floor<days>(at)};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02ld:%02ld:%02lld", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()),
                  static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                  static_cast<long long>(time.seconds().count()));
    return text;
}

// False in a build that reads no shadow copies (the Windows one).
bool ReadsShadowCopies();

// The stores of the volume at [offset, offset + length) of source: empty when
// it has none; false with a reason when they cannot be read (or this build
// reads none).
bool ListShadowStores(const std::shared_ptr<ByteSource> &source, std::uint64_t offset, std::uint64_t length,
                      std::vector<ShadowStore> &stores, std::string *error);
// Store number (from 1) of that volume as a source; null with a reason.
std::shared_ptr<ByteSource> OpenShadowStore(const std::shared_ptr<ByteSource> &source, std::uint64_t offset,
                                            std::uint64_t length, int number, std::string *error);

} // namespace platform::sources
