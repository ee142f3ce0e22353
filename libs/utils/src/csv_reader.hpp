#pragma once
// A small CSV reader: comma separated, double quotes for quoting ("" inside quotes is
// one quote), CRLF or LF line ends, blank lines skipped.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace utils::csv {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {
    if (text_.starts_with("\xEF\xBB\xBF")) text_.remove_prefix(3);
  }
  // The next record, or nothing at the end of the text.
  std::optional<std::vector<std::string>> next();

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace utils::csv
