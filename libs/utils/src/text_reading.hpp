#pragma once
// How much one decoded reading of a file's bytes looks like text: a file read in the
// wrong encoding or byte order shows characters no text holds, or letters that jump
// from script to script.
#include <cstddef>
#include <string_view>

namespace utils::charset::reading {

struct Judgement {
  std::size_t characters = 0;
  // NUL and the other controls (tabs, line and page breaks aside), unassigned and
  // private-use code points, noncharacters and U+FFFD.
  std::size_t no_text = 0;
  std::size_t nul = 0;
  // Letters straight after a letter of another script; the scripts East Asian writing
  // mixes (Han, Kana, Hangul, Bopomofo) count as one.
  std::size_t script_breaks = 0;

  // Lower for a reading that looks more like text.
  std::size_t cost() const { return 4 * no_text + script_breaks; }
  // At most one character in `per` is no text (and one such character always passes).
  bool mostly_text(std::size_t per) const { return no_text <= 1 || no_text * per <= characters; }
};

// Judges valid UTF-8.
Judgement judge(std::string_view utf8);

}  // namespace utils::charset::reading
