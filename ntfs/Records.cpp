#include "Records.h"

namespace ntfs {

bool ApplyFixups(std::uint8_t *rec, std::size_t size) {
    const Bytes header(rec, size);
    const std::uint16_t usaOffset = header.U16(record::UsaOffset);
    const std::uint16_t usaCount = header.U16(record::UsaCount);
    if (size < record::UsaStride || usaCount != size / record::UsaStride + 1) return false;
    if ((usaOffset & 1) != 0 || usaOffset < record::UsaCount + 2 || !header.Has(usaOffset, 2u * usaCount)) return false;
    const std::uint8_t *usa = rec + usaOffset;
    for (std::size_t i = 1; i < usaCount; ++i) {
        const std::uint8_t *end = rec + i * record::UsaStride - 2;
        if (end[0] != usa[0] || end[1] != usa[1]) return false;
    }
    for (std::size_t i = 1; i < usaCount; ++i) {
        std::uint8_t *end = rec + i * record::UsaStride - 2;
        end[0] = usa[2 * i];
        end[1] = usa[2 * i + 1];
    }
    return true;
}

// ---------------------------------------------------------------- attributes

bool Attribute::HasResidentValue() const {
    if (IsNonResident() || bytes_.size() < resident::HeaderSize) return false;
    return bytes_.Has(bytes_.U16(resident::ValueOffset), bytes_.U32(resident::ValueLength));
}

Bytes Attribute::Value() const {
    if (!HasResidentValue()) return {};
    return bytes_.Sub(bytes_.U16(resident::ValueOffset), bytes_.U32(resident::ValueLength));
}

Bytes Attribute::MappingPairs() const {
    if (!HasNonResidentHeader()) return {};
    const std::uint16_t offset = bytes_.U16(nonresident::MappingPairsOffset);
    return offset < bytes_.size() ? bytes_.From(offset) : Bytes();
}

AttributeWalk::AttributeWalk(Bytes rec) : record_(rec), offset_(rec.U16(record::FirstAttribute)) {}

bool AttributeWalk::Next(Attribute &out) {
    // The type and the length must both be there to go on.
    if (!record_.Has(offset_, attr::Length + 4)) return false;
    if (record_.U32(offset_ + attr::Type) == type::End) return false;
    const std::size_t length = record_.U32(offset_ + attr::Length) & 0xFFFF;
    if (length < attr::CommonSize || !record_.Has(offset_, length)) return false;
    out = Attribute(record_.Sub(offset_, length));
    offset_ += length;
    return true;
}

// ---------------------------------------------------------------- mapping pairs

bool MappingPairsWalk::Next(MappingPair &out) {
    if (malformed_ || offset_ >= pairs_.size()) return false;
    const std::uint8_t header = pairs_.U8(offset_);
    if (header == 0) return false;
    const unsigned lengthBytes = header & 0x0F, offsetBytes = header >> 4;
    // Fields longer than 8 bytes do not exist on NTFS.
    if (lengthBytes > 8 || offsetBytes > 8 || !pairs_.Has(offset_ + 1, lengthBytes + offsetBytes)) {
        malformed_ = true;
        return false;
    }
    out.Length = pairs_.UVar(offset_ + 1, lengthBytes);
    std::uint64_t delta = pairs_.UVar(offset_ + 1 + lengthBytes, offsetBytes);
    // The offset is signed: its top bit is extended over the 64 bits.
    if (offsetBytes > 0 && offsetBytes < 8 && ((delta >> (8 * offsetBytes - 1)) & 1))
        delta |= ~0ull << (8 * offsetBytes);
    lcn_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(lcn_) + delta);
    out.Lcn = lcn_;
    out.Sparse = offsetBytes == 0;
    lengthBytes_ = lengthBytes;
    offset_ += 1 + lengthBytes + offsetBytes;
    return true;
}

// ---------------------------------------------------------------- attribute lists

bool AttributeListWalk::Next(AttributeListEntry &out) {
    if (!list_.Has(offset_, listentry::MinimumSize)) return false;
    const std::size_t length = list_.U16(offset_ + listentry::Length);
    if (length < listentry::MinimumSize || !list_.Has(offset_, length)) return false;
    out = AttributeListEntry(list_.Sub(offset_, length));
    offset_ += length;
    return true;
}

// ---------------------------------------------------------------- values

bool ReadStandardInformation(const Attribute &attribute, StandardInformation &out) {
    const Bytes v = attribute.Value();
    if (v.size() < stdinfo::MinimumSize) return false;
    out.CreationTime = v.I64(stdinfo::CreationTime);
    out.ModificationTime = v.I64(stdinfo::ModificationTime);
    out.AccessTime = v.I64(stdinfo::AccessTime);
    out.FileAttributes = v.U32(stdinfo::FileAttributes);
    return true;
}

bool ReadFileName(const Attribute &attribute, FileName &out) {
    const Bytes v = attribute.Value();
    if (v.size() < filename::Name) return false;
    out.ParentNumber = RecordNumberOf(v.U64(filename::ParentReference));
    out.AllocatedSize = v.I64(filename::AllocatedSize);
    out.DataSize = v.I64(filename::DataSize);
    out.FileAttributes = v.U32(filename::FileAttributes);
    out.Namespace = v.U8(filename::Namespace);
    const std::size_t units = v.U8(filename::NameLength);
    const std::size_t held = (v.size() - filename::Name) / 2;
    out.Name = v.Sub(filename::Name, 2 * (units < held ? units : held));
    return true;
}

void FileName::AppendName(std::u16string &out) const {
    for (std::size_t i = 0; i + 1 < Name.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(Name.U16(i));
        if (c == 0) break;
        out.push_back(c);
    }
}

} // namespace ntfs
