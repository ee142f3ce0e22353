#pragma once
// Reader for the compound file container that holds a Word 97 document: it
// finds named streams in the root storage and assembles their sector chains.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "doc/byte_view.hpp"

namespace libfendrel::doc {

class CompoundFile {
public:
    static constexpr std::uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

    // Parses the header, allocation tables and directory; throws FormatError.
    explicit CompoundFile(ByteView file);

    // The bytes of a stream directly below the root storage, or nothing when
    // there is no stream of that name. Throws FormatError on a broken chain.
    std::optional<std::vector<std::uint8_t>> stream(const std::u16string& name) const;

private:
    struct Entry {
        std::u16string name;
        std::uint8_t type = 0;
        std::uint32_t left = 0, right = 0, child = 0;
        std::uint32_t start = 0;
        std::uint64_t size = 0;
    };

    std::vector<std::uint8_t> read_chain(std::uint32_t start, std::uint64_t size) const;
    std::vector<std::uint8_t> read_mini_chain(std::uint32_t start, std::uint64_t size) const;
    std::vector<std::uint32_t> chain(const std::vector<std::uint32_t>& table, std::uint32_t start) const;

    ByteView file_;
    std::uint32_t sector_size_ = 512;
    std::uint32_t mini_cutoff_ = 4096;
    std::vector<std::uint32_t> fat_;
    std::vector<std::uint32_t> mini_fat_;
    std::vector<Entry> entries_;
    std::vector<std::uint8_t> mini_stream_;
};

}  // namespace libfendrel::doc
