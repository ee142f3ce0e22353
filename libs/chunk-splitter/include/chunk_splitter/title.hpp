#pragma once
// Whether one line of body text reads as a section heading of an English or Chinese
// paper.

#include <cstddef>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace chunk_splitter::utils {

// Number of ASCII words plus CJK ideographs, after digits and ASCII punctuation
// (square brackets excepted) are deleted.
std::size_t calculate_text_len(std::string_view text);

// The error carries the regular-expression engine's message (for example when a
// pathological line exhausts its match limit).
tl::expected<bool, std::string> is_title(std::string_view text);

}  // namespace chunk_splitter::utils
