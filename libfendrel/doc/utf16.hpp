#pragma once
// UTF-16 text of Word 97 documents to the UTF-8 of the result records. An
// unpaired surrogate has no UTF-8 form and becomes "?".

#include <string>

namespace libfendrel::doc {

std::string to_utf8(const std::u16string& s);

// Unicode space, line and paragraph separators (Zs, Zl, Zp); a tab is none.
bool is_space_separator(char32_t c);

}  // namespace libfendrel::doc
