#pragma once
// Why a PDF yields no paragraphs, in words its owner can act on.
#include <optional>
#include <string>
#include <string_view>

namespace lexavo::pdf {

// "the file is empty", "the file is not a PDF", a damaged file, a password, or no text
// layer on any page; nothing when the file opens and holds text (the reader failed
// for a reason of its own then).
std::optional<std::string> why_unreadable(std::string_view bytes);

}  // namespace lexavo::pdf
