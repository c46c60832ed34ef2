#include "ClusterMap.h"

#include <algorithm>
#include <bit>
#include <cstring>

TClusterMap::TClusterMap(std::int64_t clusters)
    : clusters_(std::max<std::int64_t>(clusters, 0)), words_(static_cast<std::size_t>((clusters_ + 63) / 64), 0) {}

void TClusterMap::Mark(std::int64_t lcn, std::int64_t length) {
    // Both walkers mark words side by side: each word is set whole at once.
    auto at = static_cast<std::uint64_t>(lcn);
    const std::uint64_t end = std::min(at + static_cast<std::uint64_t>(length), static_cast<std::uint64_t>(clusters_));
    while (at < end) {
        const unsigned bit = static_cast<unsigned>(at % 64);
        const std::uint64_t take = std::min<std::uint64_t>(64 - bit, end - at);
        const std::uint64_t mask = (take == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << take) - 1) << bit;
        std::atomic_ref<std::uint64_t>(words_[static_cast<std::size_t>(at / 64)])
            .fetch_or(mask, std::memory_order_relaxed);
        at += take;
    }
}

TClusterUse TClusterMap::Compare(const std::vector<std::uint8_t> &inUse) const {
    TClusterUse use;
    use.Known = true;
    use.TotalClusters = clusters_;
    for (std::size_t w = 0; w < words_.size(); ++w) {
        std::uint64_t bits = 0;
        if (w * 8 < inUse.size())
            std::memcpy(&bits, inUse.data() + w * 8, std::min<std::size_t>(8, inUse.size() - w * 8));
        // Bits past the last cluster mark nothing.
        if ((w + 1) * 64 > static_cast<std::uint64_t>(clusters_))
            bits &= (std::uint64_t{1} << (static_cast<std::uint64_t>(clusters_) % 64)) - 1;
        const std::uint64_t mapped = words_[w];
        use.InUse += std::popcount(bits);
        use.Mapped += std::popcount(mapped);
        use.MappedInUse += std::popcount(bits & mapped);
    }
    use.System = std::min(system_.load(std::memory_order_relaxed), use.MappedInUse);
    return use;
}
