#pragma once
// Line-based extraction of titles, paragraphs, tables, code blocks and images
// from HTML source text.

#include <string>
#include <string_view>
#include <vector>

#include "model/records.hpp"

namespace libfendrel::html {

enum class SplitMode { separate, back, other };

// Cuts text at the matches of one of the two fixed cut patterns: the openings
// of headings, div and p ("<h1".."<h5", "<div", "<p") or whole img tags.
enum class CutPattern { block_openings, img_tags };
std::vector<std::string> split_sentence(CutPattern pattern, const std::string& text, SplitMode mode);

// The records of a whole document; `source` is UTF-8 (malformed bytes are
// replaced by U+FFFD).
Elements extract_html(std::string_view source);

}  // namespace libfendrel::html
