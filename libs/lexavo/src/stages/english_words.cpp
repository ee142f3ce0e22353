/*
 * Reads the system's American English word list on first use and shares it as one set of
 * lower-case UTF-32 words.
 */
#include "lexavo/stages/english_words.hpp"

#include <fstream>

#include <unicode/uchar.h>

#include "tracing/tracing.hpp"
#include "utils/utf8.hpp"

namespace lexavo::stages {
namespace {

constexpr std::string_view kTarget = "lexavo::stages::english_words";
constexpr const char* kListPath = "/usr/share/dict/american-english";

std::unordered_set<std::u32string> read_list() {
  std::unordered_set<std::u32string> words;
  std::ifstream in(kListPath);
  if (!in) {
    TRACE_WARN(kTarget, "English word list {} not found: words broken at a line end are joined without it", kListPath);
    return words;
  }
  words.reserve(120'000);
  for (std::string line; std::getline(in, line);) {
    // Possessives ("word's") say nothing of how a word is written.
    if (line.empty() || line.find('\'') != std::string::npos) continue;
    std::u32string word = utils::utf8::to_u32(line);
    // Folding case merges "Polish" and "polish" into one entry, so a lookup must use lower case
    // too.
    for (auto& c : word) c = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
    words.insert(std::move(word));
  }
  return words;
}

}  // namespace

const std::unordered_set<std::u32string>& english_words() {
  // Initialised once, even with concurrent first calls; if the list could not be opened, the set
  // stays empty for the life of the process.
  static const std::unordered_set<std::u32string> words = read_list();
  return words;
}

}  // namespace lexavo::stages
