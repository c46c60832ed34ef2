// Memory hints to the operating system.
#pragma once

#include <cstddef>
#include <vector>

namespace platform {

// Asks for huge pages behind a large, not yet touched allocation: tables of
// a million entries read in random order spend most of their misses on the
// address translation otherwise. Only a hint; nothing changes if refused.
void AdviseHugePages(const void *data, std::size_t bytes);

// Reserves room for n elements, asking for huge pages before any is written.
template <class T> void ReserveHuge(std::vector<T> &v, std::size_t n) {
    if (v.capacity() >= n) return;
    v.reserve(n);
    AdviseHugePages(v.data() + v.size(), (v.capacity() - v.size()) * sizeof(T));
}

} // namespace platform
