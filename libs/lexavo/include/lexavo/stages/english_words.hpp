#pragma once
// The system's English word list, which tells a word broken at a line end from a
// compound that keeps its hyphen.

#include <string>
#include <unordered_set>

namespace lexavo::stages {

// The lower-case words of `/usr/share/dict/american-english`, read once per process on
// first use; empty, with one warning, where the list is not installed.
const std::unordered_set<std::u32string>& english_words();

}  // namespace lexavo::stages
