#include "utils/office_kind.hpp"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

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

std::string whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

// Whether the member inflates to its end with the checksum its header records. One that
// inflates past the size it declares is not judged here: the bound on archives says so.
bool inflates_whole(zip_t* zip, zip_uint64_t index, std::uint64_t declared, std::vector<char>& buffer) {
  zip_file_t* member = zip_fopen_index(zip, index, 0);
  if (!member) return false;
  zip_int64_t read = 0;
  std::uint64_t total = 0;
  do {
    read = zip_fread(member, buffer.data(), buffer.size());
    if (read > 0) total += static_cast<std::uint64_t>(read);
  } while (read > 0 && total <= declared);
  const bool closed = zip_fclose(member) == 0;
  return total > declared || (closed && read == 0);
}

// A package whose directory reads may still hold a member that does not inflate, or not
// to its checksum: a reader would leave that part out (a slide, a sheet) and say nothing.
std::optional<std::string> broken_member(const std::string& path) {
  int error = 0;
  std::unique_ptr<zip_t, void (*)(zip_t*)> zip(zip_open(path.c_str(), ZIP_RDONLY, &error), zip_discard);
  if (!zip) return damaged_text(path);
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  // What the members declare, read no further than the bound on archives allows.
  std::vector<std::uint64_t> declared(static_cast<std::size_t>(count < 0 ? 0 : count));
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
      return damaged_text(path);
    declared[static_cast<std::size_t>(i)] = st.size;
    total += st.size;
  }
  if (total > zip_bound::Limits{}.total_bytes) return std::nullopt;
  std::vector<char> buffer(1 << 16);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    if (inflates_whole(zip.get(), index, declared[static_cast<std::size_t>(i)], buffer)) continue;
    const char* name = zip_get_name(zip.get(), index, ZIP_FL_ENC_RAW);
    return "the file reads only in part: its part " + utf8::lossy(name ? name : "") +
           " is damaged; open the file in the program that made it, save it again and add it again";
  }
  return std::nullopt;
}

}  // namespace

std::string damaged_text(const std::string& path) {
  const std::string extension = fs::path(path).extension().string();
  return "the file could not be opened; it is damaged or is not " +
         (extension.empty() ? std::string("a file of its kind") : "a " + utf8::lossy(extension) + " file");
}

std::optional<std::string> not_of_its_kind(const std::string& path) {
  const bool package = named_as_package(path);
  if (!package && !named_as_compound_file(path)) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) == 0) return std::nullopt;  // told elsewhere
  if (container_of_file(path) != Container::None) {
    if (compound_file::holds_together(whole_file(path))) return std::nullopt;
    return damaged_text(path);
  }
  if (!package) return damaged_text(path);
  return broken_member(path);
}

std::optional<std::string> why_unreadable(const std::string& path) {
  std::error_code ec;
  if (fs::file_size(path, ec) == 0 && !ec) return std::string("the file is empty");
  if (container_of_file(path) == Container::Encrypted)
    return std::string("the document is protected by a password; remove the password and add it again");
  return not_of_its_kind(path);
}

}  // namespace utils::office
