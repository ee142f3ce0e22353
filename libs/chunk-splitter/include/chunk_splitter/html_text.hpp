#pragma once
// The text a reader sees on an HTML page: markup, scripts, styles and the head left out,
// each block (paragraph, heading, list item, table row, line break) on a line of its own,
// table cells parted by a tab, and runs of white space one space except inside "pre".

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace chunk_splitter {

// Fails only for a document whose nesting the tree builder refuses.
tl::expected<std::string, std::string> html_text(std::string_view html);

}  // namespace chunk_splitter
