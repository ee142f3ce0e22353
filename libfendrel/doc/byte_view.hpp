#pragma once
// Bounds-checked little-endian access to untrusted bytes. Every read outside the
// view raises FormatError, so hostile offsets in a document can never read past
// the buffer; callers catch the error at the reader's boundary.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace libfendrel::doc {

class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ByteView {
public:
    ByteView() = default;
    ByteView(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const std::uint8_t* data() const { return data_; }

    bool contains(std::size_t offset, std::size_t length) const { return offset <= size_ && length <= size_ - offset; }

    void require(std::size_t offset, std::size_t length, const char* what) const {
        if (!contains(offset, length)) {
            throw FormatError(std::string("truncated or corrupt data reading ") + what);
        }
    }

    std::uint8_t u8(std::size_t offset) const {
        require(offset, 1, "byte");
        return data_[offset];
    }
    std::uint16_t u16(std::size_t offset) const {
        require(offset, 2, "16-bit value");
        return static_cast<std::uint16_t>(data_[offset] | (data_[offset + 1] << 8));
    }
    std::uint32_t u32(std::size_t offset) const {
        require(offset, 4, "32-bit value");
        return static_cast<std::uint32_t>(data_[offset]) | (static_cast<std::uint32_t>(data_[offset + 1]) << 8) |
               (static_cast<std::uint32_t>(data_[offset + 2]) << 16) |
               (static_cast<std::uint32_t>(data_[offset + 3]) << 24);
    }
    std::int16_t i16(std::size_t offset) const { return static_cast<std::int16_t>(u16(offset)); }
    std::int32_t i32(std::size_t offset) const { return static_cast<std::int32_t>(u32(offset)); }

    ByteView sub(std::size_t offset, std::size_t length) const {
        require(offset, length, "structure");
        return ByteView(data_ + offset, length);
    }
    // The part from offset to the end, or as much of length as exists.
    ByteView clamp(std::size_t offset, std::size_t length) const {
        if (offset >= size_) return {};
        return ByteView(data_ + offset, length < size_ - offset ? length : size_ - offset);
    }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace libfendrel::doc
