#pragma once
// Checks on UTF-8 text that came from outside (documents, callers).

#include <cstddef>
#include <string>
#include <string_view>

namespace libfendrel {

// Length of the well-formed UTF-8 sequence starting at s[i], or 0 when the
// bytes there are not one (stray continuation, overlong form, surrogate, ...).
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);

// `s` with every byte that starts no well-formed sequence replaced.
std::string replace_invalid_utf8(std::string_view s, std::string_view replacement);

}  // namespace libfendrel
