#pragma once
// Words that a line end broke with a hyphen ("em-" | "beddings"), joined again when a
// paragraph's lines are joined, so that the stored text holds the words a reader (and a
// search) expects.

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lexavo/pipeline/paragraph.hpp"

namespace lexavo::stages {

class LineEndHyphens {
 public:
  // The document's own words (as written inside its lines) tell a compound that keeps
  // its hyphen ("multi-task") from a word broken at a line end.
  explicit LineEndHyphens(const std::vector<pipeline::Paragraph>& paragraphs);

  // When `text` ends with a word broken by a hyphen and `next_line` goes on with the
  // rest of it in lower case, appends `next_line` to `text` joining the word (its
  // hyphen kept only where the word is a compound) and returns true. A line-end hyphen
  // before a capital or a digit, after a digit or after a single letter is the text's
  // own: `next_line` is appended right after it, the hyphen kept, and true returned.
  // Otherwise changes nothing and returns false.
  bool join(std::string& text, std::string_view next_line) const;

 private:
  bool keeps_hyphen(const std::u32string& head, const std::u32string& tail) const;

  std::unordered_set<std::u32string> words_;
};

}  // namespace lexavo::stages
