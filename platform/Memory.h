// Memory hints to the operating system.
#pragma once

#include <cstddef>

namespace platform {

// Asks for huge pages behind a large, not yet touched allocation: tables of
// a million entries read in random order spend most of their misses on the
// address translation otherwise. Only a hint; nothing changes if refused.
void AdviseHugePages(const void *data, std::size_t bytes);

} // namespace platform
