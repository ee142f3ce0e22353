#include "utils/office_kind.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>

#include "compound_file.hpp"
#include "utils/office_container.hpp"
#include "utils/utf8.hpp"
#include "utils/zip_bound.hpp"

namespace utils::office {
namespace {

namespace fs = std::filesystem;

std::string extension_of(const std::string& path) {
  std::string extension = fs::path(path).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

bool named_as_package(const std::string& path) {
  constexpr std::array<std::string_view, 3> kPackages = {".docx", ".pptx", ".xlsx"};
  return std::find(kPackages.begin(), kPackages.end(), extension_of(path)) != kPackages.end();
}

bool named_as_compound_file(const std::string& path) {
  constexpr std::array<std::string_view, 4> kCompoundFiles = {".doc", ".dot", ".xls", ".ppt"};
  return std::find(kCompoundFiles.begin(), kCompoundFiles.end(), extension_of(path)) != kCompoundFiles.end();
}

// A package whose directory reads may still hold a member that does not inflate, or not
// to its checksum: a reader would leave that part out (a slide, a sheet) and say nothing.
// One whose parts inflate past the bound on archives is not judged here: that bound says so.
std::optional<std::string> broken_member(const std::string& path, const zip_bound::Reading& members) {
  if (!members.archive || members.sizes_untold) return damaged_text(path);
  if (members.too_large || !members.broken) return std::nullopt;
  return "the file reads only in part: its part " + utf8::lossy(*members.broken) +
         " is damaged; open the file in the program that made it, save it again and add it again";
}

// `compound`: the file's bytes when it starts as a compound file.
std::optional<std::string> not_of_its_kind(const std::string& path, const std::optional<std::string>& compound,
                                           const zip_bound::Reading* members) {
  const bool package = named_as_package(path);
  if (!package && !named_as_compound_file(path)) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) == 0) return std::nullopt;  // told elsewhere
  if (compound) {
    if (compound_file::holds_together(*compound)) return std::nullopt;
    return damaged_text(path);
  }
  // A package under a 97-2003 name (a 2007 presentation saved as .ppt) is read by its
  // content, as its readers do.
  if (!package && !zip_bound::looks_like_zip(path)) return damaged_text(path);
  if (members) return broken_member(path, *members);
  return broken_member(path, zip_bound::read_members(path, checksum_limits()));
}

std::optional<std::string> why_unreadable(const std::string& path, const zip_bound::Reading* members) {
  std::error_code ec;
  if (fs::file_size(path, ec) == 0 && !ec) return std::string("the file is empty");
  const auto compound = compound_file::read_if_compound(path);
  if (compound && container_of(*compound) == Container::Encrypted)
    return std::string("the document is protected by a password; remove the password and add it again");
  return not_of_its_kind(path, compound, members);
}

}  // namespace

std::string damaged_text(const std::string& path) {
  const std::string extension = fs::path(path).extension().string();
  return "the file could not be opened; it is damaged or is not " +
         (extension.empty() ? std::string("a file of its kind") : "a " + utf8::lossy(extension) + " file");
}

std::optional<std::string> not_of_its_kind(const std::string& path) {
  return not_of_its_kind(path, compound_file::read_if_compound(path), nullptr);
}

std::optional<std::string> why_unreadable(const std::string& path) { return why_unreadable(path, nullptr); }

std::optional<std::string> why_unreadable(const std::string& path, const zip_bound::Reading& members) {
  return why_unreadable(path, &members);
}

}  // namespace utils::office
