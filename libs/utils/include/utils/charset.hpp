#pragma once
// Text decoding by an Encoding Standard label, as a part or response header names it.
#include <string>
#include <string_view>

namespace utils::charset {

// The bytes decoded with the encoding `label` names (case and surrounding blanks
// ignored; "iso-8859-1" is windows-1252). An empty or unknown label means UTF-8, and
// bytes that do not decode become U+FFFD. No byte-order mark is looked at.
std::string decode_with_label(std::string_view bytes, std::string_view label);

}  // namespace utils::charset
