#pragma once
// A document that yields no text ends the same way whatever its format: with this
// text, and a reader that knows more adds why after ": ".
#include <string_view>

#include <nlohmann/json.hpp>

#include "parser/excel.hpp"

namespace parser {

inline constexpr std::string_view kNoTextFound = "No text was found in the document";

// Whether a parsed document's "tree" is a list none of whose entries (nor the cells of
// their rows) holds text that is not blank. A content without such a list is judged
// where it is stored.
bool lacks_text(const nlohmann::json& content);
// Whether none of a workbook's rows holds text that is not blank.
bool lacks_text(const converter::SheetRows& rows);

}  // namespace parser
