#include "utils/office_kind.hpp"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <memory>

#include "utils/office_container.hpp"
#include "utils/utf8.hpp"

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

bool opens_as_zip(const std::string& path) {
  int error = 0;
  std::unique_ptr<zip_t, void (*)(zip_t*)> zip(zip_open(path.c_str(), ZIP_RDONLY, &error), zip_discard);
  return zip != nullptr;
}

}  // namespace

std::string damaged_text(const std::string& path) {
  const std::string extension = fs::path(path).extension().string();
  return "the file could not be opened; it is damaged or is not " +
         (extension.empty() ? std::string("a file of its kind") : "a " + utf8::lossy(extension) + " file");
}

std::optional<std::string> not_of_its_kind(const std::string& path) {
  if (!named_as_package(path)) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) == 0) return std::nullopt;  // told elsewhere
  if (container_of_file(path) != Container::None || opens_as_zip(path)) return std::nullopt;
  return damaged_text(path);
}

}  // namespace utils::office
