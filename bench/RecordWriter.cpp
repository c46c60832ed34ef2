#include "RecordWriter.h"

#include <stdexcept>

namespace gen {
namespace {

// Bytes a value needs, unsigned or as a two's complement number.
unsigned UnsignedBytes(std::uint64_t v) {
    unsigned n = 1;
    while (n < 8 && (v >> (8 * n)) != 0) ++n;
    return n;
}
unsigned SignedBytes(std::int64_t v) {
    unsigned n = 1;
    while (n < 8) {
        const std::int64_t lo = -(std::int64_t{1} << (8 * n - 1)), hi = (std::int64_t{1} << (8 * n - 1)) - 1;
        if (v >= lo && v <= hi) break;
        ++n;
    }
    return n;
}

constexpr std::size_t kUsaOffset = ntfs::record::HeaderSize;

} // namespace

std::vector<std::uint8_t> EncodeRuns(const std::vector<Run> &runs) {
    std::vector<std::uint8_t> out;
    std::int64_t previous = 0;
    for (const Run &r : runs) {
        const std::int64_t delta = r.Lcn - previous;
        const unsigned lb = UnsignedBytes(static_cast<std::uint64_t>(r.Length)), ob = SignedBytes(delta);
        out.push_back(static_cast<std::uint8_t>(ob << 4 | lb));
        for (unsigned i = 0; i < lb; ++i) out.push_back(static_cast<std::uint8_t>(r.Length >> (8 * i)));
        for (unsigned i = 0; i < ob; ++i) out.push_back(static_cast<std::uint8_t>(delta >> (8 * i)));
        previous = r.Lcn;
    }
    out.push_back(0);
    return out;
}

void RecordWriter::Begin(std::uint32_t number, std::uint16_t sequence, std::uint16_t flags, std::uint64_t baseReference,
                         std::uint16_t links) {
    namespace rec = ntfs::record;
    std::fill(bytes_.begin(), bytes_.end(), 0);
    std::uint8_t *b = bytes_.data();
    std::memcpy(b, "FILE", 4);
    const auto sectors = static_cast<std::uint16_t>(bytes_.size() / rec::UsaStride);
    Put<std::uint16_t>(b, rec::UsaOffset, kUsaOffset);
    Put<std::uint16_t>(b, rec::UsaCount, static_cast<std::uint16_t>(sectors + 1));
    Put<std::uint16_t>(b, rec::SequenceNumber, sequence);
    Put<std::uint16_t>(b, rec::LinkCount, links);
    at_ = Align8(kUsaOffset + 2u * (sectors + 1u));
    Put<std::uint16_t>(b, rec::FirstAttribute, static_cast<std::uint16_t>(at_));
    Put<std::uint16_t>(b, rec::Flags, flags);
    Put<std::uint32_t>(b, rec::BytesAllocated, static_cast<std::uint32_t>(bytes_.size()));
    Put<std::uint64_t>(b, rec::BaseReference, baseReference);
    Put<std::uint32_t>(b, rec::RecordNumber, number);
    instance_ = 0;
}

std::uint8_t *RecordWriter::Open(std::uint32_t type, std::size_t length, bool nonResident, std::u16string_view name,
                                 std::size_t nameOffset) {
    if (length > Room()) throw std::runtime_error("attribute does not fit its record");
    std::uint8_t *a = bytes_.data() + at_;
    Put<std::uint32_t>(a, ntfs::attr::Type, type);
    Put<std::uint32_t>(a, ntfs::attr::Length, static_cast<std::uint32_t>(length));
    a[ntfs::attr::NonResident] = nonResident ? 1 : 0;
    a[ntfs::attr::NameLength] = static_cast<std::uint8_t>(name.size());
    Put<std::uint16_t>(a, ntfs::attr::NameOffset, static_cast<std::uint16_t>(nameOffset));
    Put<std::uint16_t>(a, ntfs::attr::Instance, instance_);
    if (!name.empty()) std::memcpy(a + nameOffset, name.data(), 2 * name.size());
    at_ += length;
    return a;
}

std::uint16_t RecordWriter::Resident(std::uint32_t type, std::u16string_view name, const void *value,
                                     std::uint32_t length, bool indexed) {
    namespace res = ntfs::resident;
    const std::size_t valueOffset = Align8(res::HeaderSize + 2 * name.size());
    std::uint8_t *a = Open(type, Align8(valueOffset + length), false, name, res::HeaderSize);
    Put<std::uint32_t>(a, res::ValueLength, length);
    Put<std::uint16_t>(a, res::ValueOffset, static_cast<std::uint16_t>(valueOffset));
    a[res::Indexed] = indexed ? 1 : 0;
    std::memcpy(a + valueOffset, value, length);
    return instance_++;
}

std::uint16_t RecordWriter::NonResident(std::uint32_t type, std::u16string_view name, const std::vector<Run> &runs,
                                        std::int64_t dataSize, std::uint32_t clusterSize) {
    namespace nr = ntfs::nonresident;
    const std::vector<std::uint8_t> pairs = EncodeRuns(runs);
    std::int64_t clusters = 0;
    for (const Run &r : runs) clusters += r.Length;
    const std::size_t pairsOffset = Align8(nr::HeaderSize + 2 * name.size());
    std::uint8_t *a = Open(type, Align8(pairsOffset + pairs.size()), true, name, nr::HeaderSize);
    Put<std::int64_t>(a, nr::LowestVcn, 0);
    Put<std::int64_t>(a, nr::HighestVcn, clusters - 1);
    Put<std::uint16_t>(a, nr::MappingPairsOffset, static_cast<std::uint16_t>(pairsOffset));
    Put<std::int64_t>(a, nr::AllocatedSize, clusters * clusterSize);
    Put<std::int64_t>(a, nr::DataSize, dataSize);
    Put<std::int64_t>(a, nr::InitializedSize, dataSize);
    std::memcpy(a + pairsOffset, pairs.data(), pairs.size());
    return instance_++;
}

void RecordWriter::Copy(const std::uint8_t *attribute, std::size_t length) {
    if (length > Room()) throw std::runtime_error("attribute does not fit its record");
    std::memcpy(bytes_.data() + at_, attribute, length);
    Put<std::uint16_t>(bytes_.data() + at_, ntfs::attr::Instance, instance_++);
    at_ += length;
}

void RecordWriter::Finish(std::uint8_t *out) {
    namespace rec = ntfs::record;
    std::uint8_t *b = bytes_.data();
    Put<std::uint32_t>(b, at_, ntfs::type::End);
    Put<std::uint32_t>(b, rec::BytesInUse, static_cast<std::uint32_t>(at_ + 8));
    Put<std::uint16_t>(b, rec::NextInstance, instance_);
    // The update sequence: the last two bytes of every sector move into the
    // array and the sequence number takes their place.
    const std::uint16_t usn = 1;
    Put<std::uint16_t>(b, kUsaOffset, usn);
    for (std::size_t s = 0; s < bytes_.size() / rec::UsaStride; ++s) {
        const std::size_t tail = (s + 1) * rec::UsaStride - 2;
        std::memcpy(b + kUsaOffset + 2 * (s + 1), b + tail, 2);
        Put<std::uint16_t>(b, tail, usn);
    }
    std::memcpy(out, b, bytes_.size());
}

} // namespace gen
