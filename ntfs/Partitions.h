// The partition tables a disk may start with, each field named once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ntfs {

// The master boot record, and each extended boot record of a chain.
namespace mbr {
constexpr std::size_t Entries = 0x1BE; // four entries of EntrySize bytes
constexpr std::size_t EntrySize = 16;
// Fields of an entry.
constexpr std::size_t Status = 0x00;          // 8-bit: 0 or StatusActive
constexpr std::uint8_t StatusActive = 0x80;   // the partition a BIOS starts
constexpr std::size_t Type = 0x04;            // 8-bit
constexpr std::size_t FirstSector = 0x08;     // 32-bit
constexpr std::size_t SectorCount = 0x0C;     // 32-bit
constexpr std::uint8_t TypeProtective = 0xEE; // the disk holds a GPT
inline bool IsExtendedType(std::uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }
} // namespace mbr

// The GPT header and its partition entries.
namespace gpt {
constexpr std::size_t Signature = 0x00;  // "EFI PART"
constexpr std::size_t EntriesLba = 0x48; // 64-bit
constexpr std::size_t EntryCount = 0x50; // 32-bit
constexpr std::size_t EntrySize = 0x54;  // 32-bit
// Fields of an entry.
constexpr std::size_t TypeGuid = 0x00; // 16 bytes, all 0 in an unused entry
constexpr std::size_t FirstLba = 0x20; // 64-bit
constexpr std::size_t LastLba = 0x28;  // 64-bit, inclusive
} // namespace gpt

} // namespace ntfs
