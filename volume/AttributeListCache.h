// Non-resident attribute lists read during one scan, kept by the clusters
// they lie in. A sound volume gives every list clusters of its own, yet a
// base record's list is asked for again for each of its extension records;
// a damaged volume may cross-link one list into thousands of records. Both
// read the clusters once; and the bytes read for lists in a scan are bounded
// by the volume's size, so no volume costs more than its own bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class TAttributeListCache {
public:
    // The decoded runs of one list: pairs of first cluster and count, sparse
    // runs as cluster -1, and the list's size in bytes.
    struct TKey {
        std::vector<std::int64_t> Runs;
        std::uint64_t Size = 0;
        bool operator<(const TKey &o) const { return Size != o.Size ? Size < o.Size : Runs < o.Runs; }
    };
    struct TList {
        std::vector<std::uint8_t> Bytes;
        std::vector<std::int64_t> Segments; // records the entries name, ascending
    };

    explicit TAttributeListCache(std::uint64_t budgetBytes) : budget_(budgetBytes) {}

    // The list kept for key, or null.
    std::shared_ptr<const TList> Find(const TKey &key) const;
    // Takes size bytes from the scan's budget; false when it is spent.
    bool Spend(std::uint64_t size);
    // Bytes of lists read from the volume in this scan.
    std::uint64_t BytesRead() const;
    // Keeps a list read for key (while the kept lists stay below their bound).
    std::shared_ptr<const TList> Keep(const TKey &key, TList list);

private:
    mutable std::mutex lock_;
    std::map<TKey, std::shared_ptr<const TList>> lists_;
    std::uint64_t budget_;
    std::uint64_t kept_ = 0;
    std::uint64_t read_ = 0;
};
