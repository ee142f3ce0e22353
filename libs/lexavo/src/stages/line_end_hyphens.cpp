#include "lexavo/stages/line_end_hyphens.hpp"

#include <unicode/uchar.h>

#include "lexavo/stages/english_words.hpp"
#include "utils/utf8.hpp"

namespace lexavo::stages {
namespace {

bool is_hyphen(char32_t c) { return c == U'-' || c == U'\u2010'; }

bool is_letter(char32_t c) { return u_isalpha(static_cast<UChar32>(c)) != 0; }

bool is_letter_or_digit(char32_t c) { return u_isalnum(static_cast<UChar32>(c)) != 0; }

std::u32string lowered(std::u32string word) {
  for (auto& c : word) c = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
  return word;
}

// A word as the vocabulary holds it: letters and inner hyphens, lower case, without
// the punctuation around it.
std::u32string bare_word(std::u32string_view token) {
  std::size_t first = 0, last = token.size();
  while (first < last && !is_letter(token[first])) ++first;
  while (last > first && !is_letter(token[last - 1])) --last;
  return lowered(std::u32string(token.substr(first, last - first)));
}

// The word list holds a word's plain form and some of its inflections: "embeddings" is
// known by "embedding", "retrieving" by "retrieve".
bool listed(const std::u32string& word) {
  static constexpr std::pair<std::u32string_view, std::u32string_view> kEndings[] = {
      {U"s", U""}, {U"es", U""}, {U"ies", U"y"}, {U"ed", U""}, {U"ed", U"e"},
      {U"ied", U"y"}, {U"ing", U""}, {U"ing", U"e"}, {U"ly", U""}};
  const auto& words = english_words();
  if (words.count(word)) return true;
  for (const auto& [ending, plain] : kEndings) {
    if (word.size() < ending.size() + 3 || !word.ends_with(ending)) continue;
    if (words.count(word.substr(0, word.size() - ending.size()) + std::u32string(plain))) return true;
  }
  return false;
}

}  // namespace

LineEndHyphens::LineEndHyphens(const std::vector<pipeline::Paragraph>& paragraphs) {
  for (const auto& p : paragraphs)
    for (const auto& span : p.spans) {
      const std::u32string text = utils::utf8::to_u32(span.text);
      std::size_t start = 0;
      for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !u_isUWhiteSpace(static_cast<UChar32>(text[i]))) continue;
        // The last word of a line may itself be cut; it says nothing of the word.
        const bool line_end = i == text.size();
        if (i > start && !(line_end && is_hyphen(text[i - 1]))) {
          std::u32string word = bare_word(std::u32string_view(text).substr(start, i - start));
          if (!word.empty()) words_.insert(std::move(word));
        }
        start = i + 1;
      }
    }
}

// Whether two words on either side of a line-end hyphen make a compound: each of three
// letters or more (a syllable such as "Ra-" | "man" or "re-" | "ranking" is no word
// of it) and the second no ending that makes one word ("collision-" | "less").
bool compound_parts(const std::u32string& head, const std::u32string& tail) {
  static const std::unordered_set<std::u32string> kEndings = {U"less", U"able", U"wise"};
  if (head.size() < 3 || tail.size() < 3 || kEndings.count(tail)) return false;
  const auto& words = english_words();
  return words.count(head) && words.count(tail);
}

// A word already written with hyphens ("state-of-the-" | "art") keeps them. Otherwise
// the document's own spelling inside its lines decides, and where it writes neither
// form, a join must not make a word no list knows out of two words ("data-" |
// "dependent" stays "data-dependent", "em-" | "beddings" and "re-" | "trieval" join).
bool LineEndHyphens::keeps_hyphen(const std::u32string& head, const std::u32string& tail) const {
  if (head.find_first_of(U"-\u2010") != std::u32string::npos) return true;
  if (words_.count(head + tail)) return false;
  if (words_.count(head + U"-" + tail)) return true;
  return !listed(head + tail) && compound_parts(head, tail);
}

bool LineEndHyphens::join(std::string& text, std::string_view next_line) const {
  const std::u32string head_text = utils::utf8::to_u32(text.substr(text.rfind(' ') + 1));
  // "…em-", "…113-": a hyphen right after a letter or a digit ends the line.
  if (head_text.size() < 2 || !is_hyphen(head_text.back()) || !is_letter_or_digit(head_text[head_text.size() - 2]))
    return false;
  const std::u32string next = utils::utf8::to_u32(next_line.substr(0, next_line.find(' ')));
  if (next.empty() || !is_letter_or_digit(next.front())) return false;
  const std::u32string head = bare_word(std::u32string_view(head_text).substr(0, head_text.size() - 1));
  // A hyphen before a capital or a digit, or after a single letter, is the text's own
  // ("113-" | "127", "Addison-" | "Wesley", "L9-" | "L16", "k-" | "anonymity"): no
  // hyphenation leaves such pieces, so the words join on it, hyphen and all. After a number
  // and before a small letter ("Section 3-" | "the") it stands as a dash.
  const auto keep_hyphen = [&] {
    text += next_line;
    return true;
  };
  const bool after_letter = is_letter(head_text[head_text.size() - 2]);
  if (!is_letter(next.front()) || (after_letter && head.size() == 1)) return keep_hyphen();
  if (!after_letter) {
    if (u_islower(static_cast<UChar32>(next.front()))) return false;
    return keep_hyphen();
  }
  // Only the letters right after the line end belong to the word ("beddings," → "beddings").
  std::size_t letters = 0;
  while (letters < next.size() && (is_letter(next[letters]) || is_hyphen(next[letters]))) ++letters;
  const std::u32string tail = lowered(next.substr(0, letters));
  // A capital after the line end ("Post-" | "Script", "non-" | "English") loses the hyphen
  // only where the document writes the word whole.
  if (!u_islower(static_cast<UChar32>(next.front())) && !words_.count(head + tail) && !words_.count(head + U"-" + tail))
    return keep_hyphen();
  if (!keeps_hyphen(head, tail))
    text.resize(text.size() - (head_text.back() == U'-' ? 1 : std::string_view("\u2010").size()));
  text += next_line;
  return true;
}

}  // namespace lexavo::stages
