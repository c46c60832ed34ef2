// Runs placed in an attribute and on the volume, and reading a non-resident
// value through them: the data of $MFT, its bitmap, the volume's $Bitmap
// and the attribute lists all come off the volume this way.
#pragma once

#include "Records.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace ntfs {

// Reads length bytes at offset from the volume's first byte; false when it
// cannot.
using ReadVolumeBytes = std::function<bool(std::uint64_t offset, void *out, std::size_t length)>;

// One run of a non-resident attribute, placed: Vcn its first cluster in the
// attribute, Lcn on the volume (-1 for a sparse run, which holds no clusters).
struct DataRun {
    std::int64_t Vcn = 0;
    std::int64_t Length = 0;
    std::int64_t Lcn = 0;
    bool Sparse() const { return Lcn == -1; }
};

// Appends the runs of mapping pairs whose first run maps cluster startVcn:
// those before the first malformed run (MappingPairsWalk). False when the
// list was malformed; the runs before it are appended all the same. A run
// whose cluster number is negative keeps it: it lies outside the volume.
bool DecodeRuns(Bytes pairs, std::int64_t startVcn, std::vector<DataRun> &runs);

// The first size bytes of a non-resident value from its runs: sparse runs
// and clusters past the runs read as zeros. False when a run holding some of
// them lies outside totalClusters or cannot be read; the bytes read before
// stay. Sizes above 2^31 are refused before anything is allocated.
bool ReadRunsData(const std::vector<DataRun> &runs, std::uint64_t size, std::uint32_t clusterSize,
                  std::int64_t totalClusters, const ReadVolumeBytes &read, std::vector<std::uint8_t> &out);

// Far beyond any real attribute list; a larger one is damage.
constexpr std::uint64_t MaxAttributeListBytes = 256 * 1024;

// The clusters of a non-resident attribute list: its size and the runs that
// hold it. False when the header is incomplete or the list larger than
// MaxAttributeListBytes.
bool AttributeListRuns(const Attribute &attribute, std::vector<DataRun> &runs, std::uint64_t &size);

// The value of an attribute list, resident or read from its clusters. False
// when it cannot be read whole.
bool ReadAttributeList(const Attribute &attribute, std::uint32_t clusterSize, std::int64_t totalClusters,
                       const ReadVolumeBytes &read, std::vector<std::uint8_t> &out);

} // namespace ntfs
