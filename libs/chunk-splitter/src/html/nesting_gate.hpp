#pragma once
// A cheap pass over the markup that estimates how much work the HTML5 tree builder
// will do. The builder scans its stack of open elements for many start tags, so a
// document of tens of thousands of unclosed block elements costs it quadratic time
// and memory; such input is refused before it reaches the builder.

#include <cstdint>
#include <string_view>

namespace chunk_splitter::html {

// Above these the document is refused (about a second of tree building, and a few
// hundred megabytes of elements).
inline constexpr std::uint64_t kMaxNestingWork = 100'000'000;
inline constexpr std::uint64_t kMaxRebuiltElements = 1'000'000;

struct NestingWork {
  std::uint64_t depth_sum = 0;  // over all start tags, the depth of open elements there
  std::uint64_t rebuilt = 0;    // formatting elements opened again after being closed by other tags
  bool exceeded() const { return depth_sum > kMaxNestingWork || rebuilt > kMaxRebuiltElements; }
};

NestingWork estimate_nesting_work(std::string_view html);

}  // namespace chunk_splitter::html
