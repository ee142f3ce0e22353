#include "lexavo/stages/patterns.hpp"
#include "fixed_pattern.hpp"

namespace lexavo::stages::patterns {

LEXAVO_FIXED_PATTERN(CATALOGUE_SERIAL, R"([.·_-]{5,}\s{0,3}\d{1,3}$)")
LEXAVO_FIXED_PATTERN(LIST_CHAR_BADCASE, R"(^\[[\S\s]+][.,。?？!！])")
LEXAVO_FIXED_PATTERN(END_PUNCT, R"([．。!！.]$)")
LEXAVO_FIXED_PATTERN(
    FOOTNOTES,
    R"(^(Appearing in )?Proceedings of the|^Copyright ©|et al\.$|^\d?https?://(?:[-\w.]|:%[\da-fA-F]{2})+|^[\d∗†‡]+\S)")
LEXAVO_FIXED_PATTERN(LEFT_BRACKETS, R"([\[<(（《])")
LEXAVO_FIXED_PATTERN(RIGHT_BRACKETS, R"([>)）》\]])")
// A match ends at the serial itself (its last digit or numeral, a closing bracket or a
// full stop), or after a following "%" or 。 where one comes: so "1 Introduction",
// "3.1 Web Crawling", "A. Proofs" and "II. Method" give their numbers as papers write
// them. A letter or Roman numeral counts only with a full stop and white space after it.
LEXAVO_FIXED_PATTERN(
    SERIAL_NUMBER,
    R"(^√?■?□?☐?□?（?\(?\s*(?:【?(第\s?[一二三四五六七八九十百零\d]+\s?(?:部分|项|条|章|节)|[\(（]?[一二三四五六七八九十百零]+[)）]?|[\(（][一二三四五六七八九十百零]+[)）]|[㈠㈡]|[\[(（]?[a-zA-Z\d]{1,2}[)）\]]\s|[\[(（]\s?[a-zA-Z\d]{1,2}\s[)）\]]?|(?:[IVX]{1,4}|[A-Z])\.(?=\s)|\d[\-\d.、]*))(?:[  -]*\s*[%\u3002])?)")
LEXAVO_FIXED_PATTERN(
    SERIAL_NUMBER_CONFUSE,
    R"(^√?■?□?☐?□?（?\(?\s*(?:【?(第[一二三四五六七八九十百零\d]+(?:部分|项|条|章|节)|[\(（]?[一二三四五六七八九十百零]+[)）]?|[\(（][一二三四五六七八九十百零]+[)）]|[㈠㈡]|[\(（]?[a-zA-Z\d]+[)）]|[\(（][a-zA-Z\d]+[)）]?|\d[\-\d.、\s]*))[\s>)）、．】^:：]*\\s*[%。])")
LEXAVO_FIXED_PATTERN(RF_NAME, R"(^[A-Za-z-\s]{3,15},\s?\w\.(\s\w\.?)?)")
LEXAVO_FIXED_PATTERN(PARA_LIST_CHAR, R"(^[\[◼●○•·.])")
LEXAVO_FIXED_PATTERN(PUNCTUATION_RE, R"([\s<>()（）、．】\-.])")
LEXAVO_FIXED_PATTERN(PDF_PAGE_WITH_FOOTER,
                     R"(\s*(?:第[\s\S]+页\s*共?[\s\S]+页|第[\s\S]+页|[—\-]\s*\d+\s*[—\-]|\d+\s*/\s*\d+|\d+\\.|\d+)\s*)")
LEXAVO_FIXED_PATTERN(PUNCTUATION, R"([\u3000-\u303F\uFF00-\uFFEF\s<>()（）、．】\-.]+)")
// A float's label as papers in English, French, German, Italian and Spanish write it,
// numbered or, for tables, with a Roman numeral ("Fig. 3", "FIG. 1", "Abbildung 2",
// "Tabelle 2", "Tableau IV", "Tabla 1").
LEXAVO_FIXED_PATTERN(
    IMG_MATCHER,
    R"(^(?:Fig\.|FIG\.|Figure|FIGURE|Figura|Abb\.|Abbildung)\s{1,3}\d{1,2}|^(?:Tab\.|Table|TABLE|Tabelle|Tableau|TABLEAU|Tabla|Tabella)\s{1,3}[\dIVX]{1,3})")
LEXAVO_FIXED_PATTERN(TEXT_FILTER_ENG, R"([.·_-]+)")
LEXAVO_FIXED_PATTERN(PERCENT, R"(^\d+\.?\d+%)")
LEXAVO_FIXED_PATTERN(PART_URL, R"((?:[a-zA-Z]|[0-9]|[$-_@.&+]|[!*(),]|(?:%[0-9a-fA-F][0-9a-fA-F]))+)")
LEXAVO_FIXED_PATTERN(
    PDF_PAGE,
    R"(^\s*(?:第[\s\S]+页\s*共?[\s\S]+页|第[\s\S]+页|[—\-]\s*\d+\s*[—\-]|\d+\s*/\s*\d+|\d+\\.|\d+|\d\s\d\s\d)\s*$)")
LEXAVO_FIXED_PATTERN(
    CHINESE_CHAR,
    R"([\u2E80-\u2EFF\u2F00-\u2FDF\u31C0-\u31EF\u3200-\u32FF\u3300-\u33FF\u3400-\u4DBF\u4DC0-\u4DFF\u4E00-\u9FBF\uF900-\uFAFF\uFE30-\uFE4F]+)")
LEXAVO_FIXED_PATTERN(TEXT_FILTER_CH, R"(\s*|[.·_-]+|[0-9a-zA-Z]+)")
LEXAVO_FIXED_PATTERN(SERIAL_NUMBER_LAST, R"(\\s*[,，、]$|[图表]$)")
// The characters written as C++ escapes (the pattern layer's \u takes four digits only):
// combining ring above, 𝜌, Θ, =, ∑, λ, ∀, ∈, ˆ, γ, →, ‖, +, α, β, ∇, π, δ, ε, >, <, ⇤, ⇥,
// µ, 𝜓, variation selector 2, 𝜙, 𝑟, 𝛾, ∼, √, %, ∗.
LEXAVO_FIXED_PATTERN(
    FORMULA,
    "[\u030A\U0001D70C\u0398=\u2211\u03BB\u2200\u2208\u02C6\u03B3\u2192\u2016+\u03B1\u03B2\u2207\u03C0"
    "\u03B4\u03B5><\u21E4\u21E5\u00B5\U0001D713\uFE01\U0001D719\U0001D45F\U0001D6FE\u223C\u221A%\u2217]")

const std::set<std::string, std::less<>>& FNT_SET() {
  static const std::set<std::string, std::less<>> fonts = {"CMMI10", "CMR7",   "CMMI7",  "CMMI6",      "CMEX9",
                                                           "CMMI9",  "CMSY10", "MSBM10", "CambriaMath"};
  return fonts;
}

}  // namespace lexavo::stages::patterns
