#pragma once
// Serial numbers at the start of paragraph texts ('1.2', '一、', '（三）', '第十二条',
// '(a)'), recognised through a cascade of tests and reduced to a canonical form, with
// the small text functions this needs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lexavo::stages {

struct SerialNumber {
  std::optional<std::string> serial;  // the normalised serial
  std::int64_t end = -1;              // byte offset just past the candidate in the converted text; -1 without one
};

// `previous_serials`: one entry per earlier paragraph, its serial or the empty text.
SerialNumber get_serial_number_from_paragraph_new(std::string_view text,
                                                  const std::vector<std::string>& previous_serials);

// True when the candidate fits no earlier serial and cannot start a numbering.
bool definitely_not_serial(std::string_view candidate, const std::vector<std::string>& previous_serials);

// Full-width forms to ASCII, the ideographic space to a space; with a full-width ］ in
// the input every ']' of the result gets a space after it.
std::string convert_q2b(std::string_view text);

// The runs of CJK characters (and ASCII digits when asked) joined with `separator`.
std::string chinese_substr(std::string_view text, bool with_digits, std::string_view separator);

// The Chinese numeral text of a number of at most five digits, by the fixed rewriting
// rules (105 gives 一百十五); none for longer numbers.
std::optional<std::string> number_to_chinese(std::uint64_t n);

}  // namespace lexavo::stages
