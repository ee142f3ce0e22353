#pragma once
// A cheap pass over the markup that estimates how much work the HTML5 tree builder
// will do. The builder scans its stack of open elements for many start tags, so a
// document of tens of thousands of unclosed block elements costs it quadratic time
// and memory; such input is refused before it reaches the builder.

#include <cstdint>
#include <string_view>

namespace chunk_splitter::html {

// Sum over all start tags of the estimated depth of open elements at that tag.
std::uint64_t estimate_nesting_work(std::string_view html);

// Above this the document is refused (about a second of tree building).
inline constexpr std::uint64_t kMaxNestingWork = 100'000'000;

}  // namespace chunk_splitter::html
