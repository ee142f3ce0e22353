#pragma once
// Cuts an HTML document into chunks of at most about `chunk_size` characters
// (Unicode scalar values), each starting with the headings (and table header) that
// stand above its content.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace chunk_splitter {

// Fails for a chunk size below 1 and for a document the chunker cannot take apart
// (nesting too deep for the tree builder, a table that cannot be laid out).
tl::expected<std::vector<std::string>, std::string> split_text_into_chunks_html(std::string_view text,
                                                                                std::uint32_t chunk_size);

}  // namespace chunk_splitter
