#pragma once
// The font of a document's running text, against which headings (larger or bolder) and
// footnotes (smaller) are told apart.
#include <cstddef>
#include <map>
#include <optional>

#include "lexavo/pipeline/paragraph.hpp"

namespace lexavo::stages {

struct BodyFont {
  float size = 0;     // to half a point
  bool bold = false;  // most of the running text is bold
};

// A paragraph this long is running text, whose font is the body's; so is a printed line
// of this length, where pages are still read line by line.
inline constexpr std::size_t kRunningTextChars = 100;
inline constexpr std::size_t kLineOfTextChars = 20;

// Every span larger by a point and a half than the running text, or bold beside a
// regular body: a heading, not a paragraph that opens with a bold word.
bool wholly_in_heading_font(const pipeline::Paragraph& paragraph, const BodyFont& body);

// A heading runs over at most three lines (one span each) and twenty words.
inline constexpr std::size_t kHeadingMostLines = 3;
inline constexpr std::size_t kHeadingMostWords = 20;

// Counts the characters of running text by font size: text paragraphs of at least
// `min_chars` characters (a short one can be a heading or a label, which says nothing of
// the body).
class BodyFontCounter {
 public:
  explicit BodyFontCounter(std::size_t min_chars = kRunningTextChars) : min_chars_(min_chars) {}
  void add(const pipeline::Paragraph& paragraph);
  // The size most characters are set in; none without running text.
  std::optional<BodyFont> body() const;

 private:
  struct Count {
    std::size_t chars = 0, bold_chars = 0;
  };
  std::size_t min_chars_;
  std::map<int, Count> by_half_points_;
};

}  // namespace lexavo::stages
