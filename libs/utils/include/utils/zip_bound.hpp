#pragma once
// The inflated size of a zip archive (the container of .docx, .pptx, .xlsx and of any
// file that sniffs as one), checked before the archive is converted or handed to a
// reader that inflates it: a few hundred kilobytes can hold parts of gigabytes.
#include <cstdint>
#include <string>

#include <tl/expected.hpp>

namespace utils::zip_bound {

struct Limits {
  std::uint64_t total_bytes = 1ull << 30;   // all members together
  std::uint64_t ratio = 100;                // a member's inflated size to its stored size ...
  std::uint64_t ratio_from = 16ull << 20;   // ... once it inflates past this
};

// Succeeds for a file that is not a zip archive and for one whose members inflate within
// the limits (their declared sizes, and what they really inflate to, read in pieces).
// Otherwise the cause, in words a user may be shown.
tl::expected<void, std::string> check_inflated_size(const std::string& path, const Limits& limits = {});

}  // namespace utils::zip_bound
