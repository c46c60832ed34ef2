// The clusters the records of one scan map, each counted once however many
// runs name it, set by the walkers as they measure the records; and what
// they say against the volume's own bitmap of the clusters in use.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

// The volume's clusters by what holds them. Known only when the walk ended
// and the volume's bitmap could be read (a bare $MFT has none).
struct TClusterUse {
    bool Known = false;
    std::int64_t TotalClusters = 0;
    std::int64_t InUse = 0;       // the volume's bitmap marks them in use
    std::int64_t Mapped = 0;      // some record's runs name them
    std::int64_t MappedInUse = 0; // both
    std::int64_t System = 0;      // named by the system files' records, in use
    // In use, yet no record read maps them: the space no file accounts for.
    std::int64_t Unaccounted() const { return InUse - MappedInUse; }
    std::int64_t Free() const { return TotalClusters - InUse; }
};

class TClusterMap {
public:
    explicit TClusterMap(std::int64_t clusters);
    // Marks [lcn, lcn + length), which lies inside the volume; from any thread.
    void Mark(std::int64_t lcn, std::int64_t length);
    // Clusters a system file's record maps (counted per run, not once).
    void AddSystem(std::int64_t clusters) { system_.fetch_add(clusters, std::memory_order_relaxed); }
    // Against the volume's bitmap: bit k of byte k / 8 set when cluster k is
    // in use; bytes missing at its end mark nothing.
    TClusterUse Compare(const std::vector<std::uint8_t> &inUse) const;

private:
    std::int64_t clusters_;
    std::vector<std::uint64_t> words_;
    std::atomic<std::int64_t> system_{0};
};
