#pragma once
// The text patterns the stages share: page numbers, list marks, serial numbers,
// captions, footnotes, reference names, contents leaders, formula symbols and Chinese
// text. Each is compiled on first use and shared read-only; every search runs under
// the layer's limits, and a limit hit reads as no match.

#include <set>
#include <string>

#include "utils/regex.hpp"

namespace lexavo::stages::patterns {

using utils::regex::Regex;

const Regex& CATALOGUE_SERIAL();
const Regex& LIST_CHAR_BADCASE();
const Regex& END_PUNCT();
const Regex& FOOTNOTES();
const Regex& LEFT_BRACKETS();
const Regex& RIGHT_BRACKETS();
const Regex& SERIAL_NUMBER();
const Regex& SERIAL_NUMBER_CONFUSE();
const Regex& RF_NAME();
const Regex& PARA_LIST_CHAR();
const Regex& PUNCTUATION_RE();
const Regex& PDF_PAGE_WITH_FOOTER();
const Regex& PUNCTUATION();
const Regex& IMG_MATCHER();
const Regex& TEXT_FILTER_ENG();
const Regex& PERCENT();
const Regex& PART_URL();
const Regex& PDF_PAGE();
const Regex& CHINESE_CHAR();
const Regex& TEXT_FILTER_CH();
const Regex& SERIAL_NUMBER_LAST();
const Regex& FORMULA();

// Fonts of mathematical typesetting, compared exactly.
const std::set<std::string, std::less<>>& FNT_SET();

}  // namespace lexavo::stages::patterns
