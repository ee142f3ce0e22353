#pragma once
// The text a PDF file holds, as a PDF reader extracts it: what a conversion wrote can be
// compared with what it was given.
#include <string>

#include <tl/expected.hpp>

namespace utils::pdf {

// The UTF-8 text of every page of the PDF at `path`, pages one after another; the
// reader's error when the file cannot be read.
tl::expected<std::string, std::string> text_of_file(const std::string& path);

// The replacement texts (ActualText) of the marked content of every page's contents, one
// to a line: what the glyphs they mark stand for, where those glyphs are no letters of a
// font (an emoji no installed font has, drawn as a box its writer marked with the emoji).
// The reader's error when the file cannot be read.
tl::expected<std::string, std::string> marked_texts_of_file(const std::string& path);

}  // namespace utils::pdf
