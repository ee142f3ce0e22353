/*
 * Splits text into records of fields, and picks a separator by parsing the opening records once
 * per candidate and comparing field counts. The reading position persists between calls to next(),
 * so each trial starts with a fresh Reader.
 */
#include "utils/csv_reader.hpp"

namespace utils::csv {

std::optional<std::vector<std::string>> Reader::next() {
  // Skip blank lines.
  while (pos_ < text_.size() && (text_[pos_] == '\n' || text_[pos_] == '\r')) ++pos_;
  if (pos_ >= text_.size()) return std::nullopt;
  // Starting with one empty field means a,,b gives three fields and a trailing separator gives an
  // empty last one.
  std::vector<std::string> fields(1);
  bool quoted = false;
  while (pos_ < text_.size()) {
    const char c = text_[pos_++];
    if (quoted) {
      if (c == '"') {
        if (pos_ < text_.size() && text_[pos_] == '"') {
          fields.back() += '"';
          ++pos_;
        } else {
          quoted = false;
        }
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      // Quoting may open in mid-field: with a comma separator, ab"c,d"e is the single field
      // abc,de.
      quoted = true;
    } else if (c == separator_) {
      fields.emplace_back();
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
      break;
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

char separator_of(std::string_view text) {
  constexpr std::size_t kRecords = 50;
  char best = ',';
  std::size_t best_agreeing = 0;
  // On a tie the separator less likely to stand inside a cell's text wins.
  for (const char separator : {'\t', ';', ','}) {
    Reader reader(text, separator);
    std::optional<std::size_t> first_width;
    std::size_t agreeing = 0;
    for (std::size_t n = 0; n < kRecords; ++n) {
      const auto record = reader.next();
      if (!record) break;
      if (!first_width) first_width = record->size();
      if (record->size() == *first_width) ++agreeing;
    }
    // A first record of one field shows no split, so that candidate is passed over. For the lines
    // a;b,c and d;e,f both ; and , agree on two records, and the strict comparison keeps ;, which
    // was tried earlier.
    if (first_width.value_or(0) > 1 && agreeing > best_agreeing) {
      best = separator;
      best_agreeing = agreeing;
    }
  }
  return best;
}

}  // namespace utils::csv
