#pragma once
// A small CSV reader: comma (or another separator) separated, double quotes for quoting
// ("" inside quotes is one quote; a quoted field may span lines), CRLF or LF line ends,
// blank lines skipped.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace utils::csv {

class Reader {
 public:
  explicit Reader(std::string_view text, char separator = ',') : text_(text), separator_(separator) {
    if (text_.starts_with("\xEF\xBB\xBF")) text_.remove_prefix(3);
  }
  // The next record, or nothing at the end of the text.
  std::optional<std::vector<std::string>> next();

 private:
  std::string_view text_;
  char separator_;
  std::size_t pos_ = 0;
};

// The separator a CSV text is written with: comma, semicolon or tab, whichever splits
// its first records into the same number of fields (more than one) most often (tab
// before semicolon before comma on a tie); comma when none does. Spreadsheet programs write semicolons where the comma is the decimal
// sign.
char separator_of(std::string_view text);

}  // namespace utils::csv
