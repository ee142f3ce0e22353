#pragma once
// The inflated size of a zip archive (the container of .docx, .pptx, .xlsx and of any
// file that sniffs as one), checked before the archive is converted or handed to a
// reader that inflates it: a few hundred kilobytes can hold parts of gigabytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace utils::zip_bound {

struct Limits {
  std::uint64_t total_bytes = 1ull << 30;   // all members together
  std::uint64_t ratio = 100;                // a member's inflated size to its stored size ...
  std::uint64_t ratio_from = 16ull << 20;   // ... once it inflates past this
};

// What one reading of an archive's members found: each member is inflated once, for both
// the bound and its checksum.
struct Reading {
  bool archive = false;    // the file is a zip archive whose directory reads
  bool too_large = false;  // its members inflate past the limits (the rest not read)
  bool sizes_untold = false;  // a member's size cannot be told from the directory
  // The raw name of the first member that does not inflate whole to its checksum.
  std::optional<std::string> broken;
};

// Whether the file, or bytes read from its start, begin as a zip archive does.
bool looks_like_zip(const std::string& path);
bool looks_like_zip_bytes(std::string_view head);

// Reads the members of the zip archive at `path` as check_inflated_size does.
Reading read_members(const std::string& path, const Limits& limits = {});

// The refusal of an archive past the limits, in words a user may be shown.
std::string too_large_text(const Limits& limits = {});

// Succeeds for a file that is not a zip archive and for one whose members inflate within
// the limits (their declared sizes, and what they really inflate to, read in pieces).
// Otherwise the cause, in words a user may be shown.
tl::expected<void, std::string> check_inflated_size(const std::string& path, const Limits& limits = {});

}  // namespace utils::zip_bound
