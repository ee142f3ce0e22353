#pragma once
// Text decoding: by an Encoding Standard label, as a part or response header names it,
// or by what a text file's own bytes show.
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace utils::charset {

// The bytes decoded with the encoding `label` names (case and surrounding blanks
// ignored; "iso-8859-1" is windows-1252). An empty or unknown label means UTF-8, and
// bytes that do not decode become U+FFFD. No byte-order mark is looked at.
std::string decode_with_label(std::string_view bytes, std::string_view label);

// A text file's bytes as UTF-8: a byte-order mark (UTF-8, UTF-16, UTF-32) names the
// encoding; valid UTF-8 is taken as it is (a stray NUL dropped); bytes with zero bytes
// are read as UTF-32 and UTF-16 in both byte orders and the reading that is text is
// kept; anything else is decoded as the charset detector judges. The error says why the
// bytes are no text in a known encoding.
using DecodedText = tl::expected<std::string, std::string>;
DecodedText decode_text_file(std::string_view bytes);

}  // namespace utils::charset
