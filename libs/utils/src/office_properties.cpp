#include "office_properties.hpp"

#include <zip.h>

#include <filesystem>
#include <string_view>

#include "office_part.hpp"
#include "utils/zip_bound.hpp"

namespace utils::office::properties {
namespace {

constexpr const char* kPart = "docProps/core.xml";
// A properties part is a few kilobytes; one past this is not read, and not judged.
constexpr zip_uint64_t kMostPartBytes = 4u << 20;

}  // namespace

bool garbled(const std::string& path) {
  if (!zip_bound::looks_like_zip(path)) return false;
  const part::Zip zip = part::open(path);
  if (!zip) return false;
  const part::Read read = part::read(zip.get(), kPart, kMostPartBytes);
  return read.kind == part::Read::Kind::Whole && !part::well_formed(read.bytes);
}

bool copy_without(const std::string& path, const std::string& copy) {
  std::error_code ec;
  std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return false;
  int error = 0;
  zip_t* zip = zip_open(copy.c_str(), 0, &error);
  if (!zip) return false;
  // Empty properties in its place: the package's content types and relations still name
  // the part.
  static constexpr std::string_view kEmpty =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\"/>";
  const zip_int64_t index = zip_name_locate(zip, kPart, 0);
  zip_source_t* empty = index < 0 ? nullptr : zip_source_buffer(zip, kEmpty.data(), kEmpty.size(), 0);
  if (!empty || zip_file_replace(zip, static_cast<zip_uint64_t>(index), empty, 0) != 0) {
    if (empty) zip_source_free(empty);
    zip_discard(zip);
    return false;
  }
  return zip_close(zip) == 0 || (zip_discard(zip), false);
}

}  // namespace utils::office::properties
