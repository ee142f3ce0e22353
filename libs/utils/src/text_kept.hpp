#pragma once
// Whether a conversion kept every character of a text: the office suite writes nothing
// for a character that no installed font has, and says nothing of it.
#include <string>
#include <string_view>

namespace utils::convert_to::text_kept {

// The distinct characters of `source` that `written` lacks and no installed font has,
// in their first order; blanks, controls and format characters aside, both read in
// compatibility normal form (a ligature or a presentation form is the letters it
// stands for). A character some font has is drawn, even where a reader of the PDF
// takes a cluster of letters for others.
std::u32string lost_characters(std::string_view source, std::string_view written);

}  // namespace utils::convert_to::text_kept
