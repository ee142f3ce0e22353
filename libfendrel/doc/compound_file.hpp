#pragma once
// The compound file container that holds a Word 97 document, opened through the one
// container reader, with its faults said as this library's FormatError.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "compound_file/compound_file.hpp"
#include "doc/byte_view.hpp"

namespace libfendrel::doc {

class CompoundFile {
public:
    // Parses the header, allocation table and directory; throws FormatError.
    explicit CompoundFile(ByteView file);

    // The bytes of a stream directly below the root storage, or nothing when
    // there is no stream of that name. Throws FormatError on a broken chain.
    std::optional<std::vector<std::uint8_t>> stream(const std::u16string& name) const;

private:
    compound_file::File file_;
};

}  // namespace libfendrel::doc
