// Reading file records: the update sequence, the attribute walk, resident and
// non-resident headers, mapping pairs, attribute lists, $STANDARD_INFORMATION
// and $FILE_NAME. Each is decoded here and nowhere else; every read stays
// inside the structure that holds it.
#pragma once

#include "Bytes.h"
#include "Layout.h"

#include <cstddef>
#include <cstdint>
#include <cstdint>
#include <cstring>
#include <string>

namespace ntfs {

// Applies the update-sequence fixups of a multi-sector record in place.
// False when the record's update sequence is damaged (a torn write).
bool ApplyFixups(std::uint8_t *record, std::size_t size);

// One attribute of a record: exactly the bytes its length gives.
class Attribute {
public:
    Attribute() = default;
    explicit Attribute(Bytes bytes) : bytes_(bytes) {}

    Bytes bytes() const { return bytes_; }
    std::uint32_t Type() const { return bytes_.U32(attr::Type); }
    std::size_t Length() const { return bytes_.size(); }
    bool IsNonResident() const { return bytes_.U8(attr::NonResident) != 0; }
    std::uint8_t NameLength() const { return bytes_.U8(attr::NameLength); }
    std::uint16_t Instance() const { return bytes_.U16(attr::Instance); }
    // The attribute's name (UTF-16LE, a named stream's for $DATA); empty
    // for an unnamed attribute or a name that does not lie inside it.
    Bytes Name() const { return bytes_.Sub(bytes_.U16(attr::NameOffset), 2 * std::size_t{NameLength()}); }

    // A resident attribute whose header and value lie inside it.
    bool HasResidentValue() const;
    // The resident value; empty unless HasResidentValue.
    Bytes Value() const;
    std::uint32_t ValueLength() const { return HasResidentValue() ? bytes_.U32(resident::ValueLength) : 0; }

    // A non-resident attribute long enough for its whole header.
    bool HasNonResidentHeader() const { return IsNonResident() && bytes_.size() >= nonresident::HeaderSize; }
    // Header fields; 0 unless HasNonResidentHeader.
    std::int64_t LowestVcn() const { return NonResidentField(nonresident::LowestVcn); }
    std::int64_t AllocatedSize() const { return NonResidentField(nonresident::AllocatedSize); }
    std::int64_t DataSize() const { return NonResidentField(nonresident::DataSize); }
    std::int64_t InitializedSize() const { return NonResidentField(nonresident::InitializedSize); }
    // From the mapping-pairs offset to the attribute's end; empty when the
    // header is incomplete or the offset lies outside.
    Bytes MappingPairs() const;

private:
    std::int64_t NonResidentField(std::size_t offset) const { return HasNonResidentHeader() ? bytes_.I64(offset) : 0; }
    Bytes bytes_;
};

// The attributes of a record in their order, from the first-attribute offset.
// The walk ends at the end marker, at an attribute shorter than the common
// header or longer than what is left of the record. As NTFS walks them, only
// the low 16 bits of an attribute's length count.
class AttributeWalk {
public:
    explicit AttributeWalk(Bytes record);
    bool Next(Attribute &out);

private:
    Bytes record_;
    std::size_t offset_;
};

// A file record (fixed up) and its header.
class FileRecord {
public:
    explicit FileRecord(Bytes bytes) : bytes_(bytes) {}
    Bytes bytes() const { return bytes_; }
    // Begins with "FILE" and its first attribute lies inside.
    bool IsValid() const { return bytes_.StartsWith("FILE", 4) && bytes_.U16(record::FirstAttribute) < bytes_.size(); }
    bool IsDirectory() const { return (bytes_.U16(record::Flags) & record::FlagDirectory) != 0; }
    bool InUse() const { return (bytes_.U16(record::Flags) & record::FlagInUse) != 0; }
    // The record's size on the volume, as its header says.
    std::uint32_t BytesAllocated() const { return bytes_.U32(record::BytesAllocated); }
    std::uint64_t BaseReference() const { return bytes_.U64(record::BaseReference); }
    std::uint16_t LinkCount() const { return bytes_.U16(record::LinkCount); }
    // Raised each time the record is freed: with the number it makes the
    // file's reference.
    std::uint16_t SequenceNumber() const { return bytes_.U16(record::SequenceNumber); }
    AttributeWalk Attributes() const { return AttributeWalk(bytes_); }

private:
    Bytes bytes_;
};

// One decoded mapping pair. Lcn is the running cluster number: for a sparse
// run (no offset field) it is the previous run's, unchanged.
struct MappingPair {
    std::uint64_t Length = 0;
    std::int64_t Lcn = 0;
    bool Sparse = false;
};

// The mapping pairs of a non-resident attribute, run by run: a header byte
// (low nibble: size of the length field, high nibble: size of the signed
// offset field), the length, the offset from the previous run's cluster. A
// header byte 0 ends the list, as does the end of the bytes. This is the one
// decoder of mapping pairs; a list is what it gives up to its first
// malformed run, and no reader uses a run outside the volume's clusters
// (ClustersInside).
class MappingPairsWalk {
public:
    explicit MappingPairsWalk(Bytes pairs, std::int64_t startVcn = 0) : pairs_(pairs), vcn_(startVcn) {}
    bool Next(MappingPair &out);
    // The list ended at a run that cannot be: a field longer than 8 bytes,
    // one that runs past the attribute, or clusters past 2^63.
    bool Malformed() const { return malformed_; }
    // Sizes of the length and offset fields of the last run returned.
    unsigned LengthBytes() const { return lengthBytes_; }
    // The first cluster of the attribute the next run maps (after the last
    // run returned).
    std::int64_t NextVcn() const { return vcn_; }

private:
    Bytes pairs_;
    std::size_t offset_ = 0;
    std::int64_t lcn_ = 0;
    std::int64_t vcn_ = 0;
    unsigned lengthBytes_ = 0;
    bool malformed_ = false;
};

// One entry of an attribute list.
class AttributeListEntry {
public:
    AttributeListEntry() = default;
    explicit AttributeListEntry(Bytes bytes) : bytes_(bytes) {}
    std::uint32_t Type() const { return bytes_.U32(listentry::Type); }
    std::uint8_t NameLength() const { return bytes_.U8(listentry::NameLength); }
    std::int64_t Segment() const { return RecordNumberOf(bytes_.U64(listentry::SegmentReference)); }
    std::uint16_t Instance() const { return bytes_.U16(listentry::Instance); }

private:
    Bytes bytes_;
};

// The entries of an attribute list's value in their order; ends at an entry
// shorter than its fixed part or longer than what is left.
class AttributeListWalk {
public:
    explicit AttributeListWalk(Bytes list) : list_(list) {}
    bool Next(AttributeListEntry &out);

private:
    Bytes list_;
    std::size_t offset_ = 0;
};

// The fields of a $STANDARD_INFORMATION value.
struct StandardInformation {
    std::int64_t CreationTime = 0;
    std::int64_t ModificationTime = 0;
    std::int64_t MftChangeTime = 0;
    std::int64_t AccessTime = 0;
    std::uint32_t FileAttributes = 0;
};
// False when the attribute holds no complete value.
bool ReadStandardInformation(const Attribute &attribute, StandardInformation &out);

// The fields of a $FILE_NAME value.
struct FileName {
    std::int64_t ParentNumber = 0;
    std::int64_t AllocatedSize = 0;
    std::int64_t DataSize = 0;
    std::uint32_t FileAttributes = 0;
    std::uint8_t Namespace = 0;
    Bytes Name; // UTF-16LE, as many units as the length byte says and the value holds

    bool IsDosName() const { return Namespace == filename::NamespaceDos; }
    // Appends the name's units as stored, a NUL among them included.
    void AppendName(std::u16string &out) const;
};
// False when the attribute holds no complete value.
bool ReadFileName(const Attribute &attribute, FileName &out);

// Appends UTF-16LE units as stored (a name of a $FILE_NAME or an attribute).
void AppendUnits(Bytes units, std::u16string &out);

// ---------------------------------------------------------------- inline definitions
// Every record of a scan goes through these: defined here so the walks inline.

inline bool Attribute::HasResidentValue() const {
    if (IsNonResident() || bytes_.size() < resident::HeaderSize) return false;
    return bytes_.Has(bytes_.U16(resident::ValueOffset), bytes_.U32(resident::ValueLength));
}

inline Bytes Attribute::Value() const {
    if (!HasResidentValue()) return {};
    return bytes_.Sub(bytes_.U16(resident::ValueOffset), bytes_.U32(resident::ValueLength));
}

inline Bytes Attribute::MappingPairs() const {
    if (!HasNonResidentHeader()) return {};
    const std::uint16_t offset = bytes_.U16(nonresident::MappingPairsOffset);
    return offset < bytes_.size() ? bytes_.From(offset) : Bytes();
}

inline AttributeWalk::AttributeWalk(Bytes rec) : record_(rec), offset_(rec.U16(record::FirstAttribute)) {}

inline bool AttributeWalk::Next(Attribute &out) {
    // The type and the length must both be there to go on.
    if (!record_.Has(offset_, attr::Length + 4)) return false;
    if (record_.U32(offset_ + attr::Type) == type::End) return false;
    const std::size_t length = record_.U32(offset_ + attr::Length) & 0xFFFF;
    if (length < attr::CommonSize || !record_.Has(offset_, length)) return false;
    out = Attribute(record_.Sub(offset_, length));
    offset_ += length;
    return true;
}

inline bool MappingPairsWalk::Next(MappingPair &out) {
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
    // Cluster numbers inside an attribute stay within 63 bits.
    if (vcn_ < 0 || out.Length > static_cast<std::uint64_t>(INT64_MAX - vcn_)) {
        malformed_ = true;
        return false;
    }
    vcn_ += static_cast<std::int64_t>(out.Length);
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

inline bool AttributeListWalk::Next(AttributeListEntry &out) {
    if (!list_.Has(offset_, listentry::MinimumSize)) return false;
    const std::size_t length = list_.U16(offset_ + listentry::Length);
    if (length < listentry::MinimumSize || !list_.Has(offset_, length)) return false;
    out = AttributeListEntry(list_.Sub(offset_, length));
    offset_ += length;
    return true;
}

inline bool ReadStandardInformation(const Attribute &attribute, StandardInformation &out) {
    const Bytes v = attribute.Value();
    if (v.size() < stdinfo::MinimumSize) return false;
    out.CreationTime = v.I64(stdinfo::CreationTime);
    out.ModificationTime = v.I64(stdinfo::ModificationTime);
    out.MftChangeTime = v.I64(stdinfo::MftChangeTime);
    out.AccessTime = v.I64(stdinfo::AccessTime);
    out.FileAttributes = v.U32(stdinfo::FileAttributes);
    return true;
}

inline bool ReadFileName(const Attribute &attribute, FileName &out) {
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

inline void AppendUnits(Bytes units, std::u16string &out) {
    // Copied at once: the host is little-endian, as the volume is.
    const std::size_t n = units.size() / 2;
    const std::size_t at = out.size();
    out.resize(at + n);
    if (n > 0) std::memcpy(out.data() + at, units.data(), 2 * n);
}

inline void FileName::AppendName(std::u16string &out) const { AppendUnits(Name, out); }

} // namespace ntfs
