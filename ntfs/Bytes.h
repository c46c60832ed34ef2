// A view of on-disk bytes that knows its length. Every field of a structure
// on the volume is read through one of these, so a damaged length or offset
// can never send a read past the structure that holds the field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ntfs {

class Bytes {
public:
    Bytes() = default;
    Bytes(const std::uint8_t *data, std::size_t size) : data_(data), size_(data ? size : 0) {}

    const std::uint8_t *data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Whether [offset, offset + length) lies inside the view.
    bool Has(std::size_t offset, std::size_t length) const { return offset <= size_ && length <= size_ - offset; }

    // Little-endian fields, as NTFS stores them; 0 when the field does not
    // lie wholly inside the view.
    std::uint8_t U8(std::size_t offset) const { return offset < size_ ? data_[offset] : 0; }
    std::uint16_t U16(std::size_t offset) const { return Load<std::uint16_t>(offset); }
    std::uint32_t U32(std::size_t offset) const { return Load<std::uint32_t>(offset); }
    std::uint64_t U64(std::size_t offset) const { return Load<std::uint64_t>(offset); }
    std::int64_t I64(std::size_t offset) const { return static_cast<std::int64_t>(Load<std::uint64_t>(offset)); }
    // The value of a field of 0 to 8 bytes, unsigned.
    std::uint64_t UVar(std::size_t offset, unsigned length) const { return Field(offset, length); }

    // The bytes [offset, offset + length); empty when they do not fit.
    Bytes Sub(std::size_t offset, std::size_t length) const {
        return Has(offset, length) ? Bytes(data_ + offset, length) : Bytes();
    }
    // The bytes from offset to the end; empty past the end.
    Bytes From(std::size_t offset) const { return offset <= size_ ? Bytes(data_ + offset, size_ - offset) : Bytes(); }
    bool StartsWith(const char *text, std::size_t length) const {
        return Has(0, length) && std::memcmp(data_, text, length) == 0;
    }

private:
    // The machines this runs on are little-endian, as NTFS is.
    template <class T> T Load(std::size_t offset) const {
        T v = 0;
        if (Has(offset, sizeof v)) std::memcpy(&v, data_ + offset, sizeof v);
        return v;
    }
    std::uint64_t Field(std::size_t offset, unsigned length) const {
        if (!Has(offset, length)) return 0;
        std::uint64_t v = 0;
        for (unsigned i = 0; i < length; ++i) v |= static_cast<std::uint64_t>(data_[offset + i]) << (8 * i);
        return v;
    }
    const std::uint8_t *data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace ntfs
