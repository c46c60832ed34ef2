// Volume shadow copies: each store on an NTFS volume is the volume as it was
// when the store was made, readable as a source of its own (libvshadow).
#pragma once

#include "platform/sources/ByteSource.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::sources {

struct ShadowStore {
    int Number = 0;                 // from 1, in the order the volume lists them
    std::uint64_t CreationTime = 0; // 100 ns units since 1601 (FILETIME), UTC
    std::uint64_t Size = 0;         // bytes of the volume as the store keeps it
};

// The stores of the volume at [offset, offset + length) of source: empty when
// it has none; false with a reason when they cannot be read (or this build
// reads none).
bool ListShadowStores(const std::shared_ptr<ByteSource> &source, std::uint64_t offset, std::uint64_t length,
                      std::vector<ShadowStore> &stores, std::string *error);
// Store number (from 1) of that volume as a source; null with a reason.
std::shared_ptr<ByteSource> OpenShadowStore(const std::shared_ptr<ByteSource> &source, std::uint64_t offset,
                                            std::uint64_t length, int number, std::string *error);

} // namespace platform::sources
