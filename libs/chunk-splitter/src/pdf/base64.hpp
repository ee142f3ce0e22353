#pragma once
// Strict base64 (RFC 4648 section 4): canonical padded form, no white space.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace chunk_splitter::pdf_chunker {

tl::expected<std::string, std::string> decode_base64(std::string_view text);

}  // namespace chunk_splitter::pdf_chunker
