#include "office_properties.hpp"

#include <expat.h>
#include <zip.h>

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "utils/zip_bound.hpp"

namespace utils::office::properties {
namespace {

constexpr const char* kPart = "docProps/core.xml";
// A properties part is a few kilobytes; one past this is not read, and not judged.
constexpr zip_uint64_t kMostPartBytes = 4u << 20;

using Zip = std::unique_ptr<zip_t, void (*)(zip_t*)>;

}  // namespace

bool garbled(const std::string& path) {
  if (!zip_bound::looks_like_zip(path)) return false;
  int error = 0;
  Zip zip(zip_open(path.c_str(), ZIP_RDONLY, &error), zip_discard);
  if (!zip) return false;
  const zip_int64_t index = zip_name_locate(zip.get(), kPart, 0);
  zip_stat_t st;
  zip_stat_init(&st);
  if (index < 0 || zip_stat_index(zip.get(), static_cast<zip_uint64_t>(index), 0, &st) != 0 ||
      !(st.valid & ZIP_STAT_SIZE) || st.size > kMostPartBytes)
    return false;
  zip_file_t* member = zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(index), 0);
  if (!member) return false;
  std::vector<char> bytes(static_cast<std::size_t>(st.size));
  const zip_int64_t read = zip_fread(member, bytes.data(), bytes.size());
  zip_fclose(member);
  // A part that does not inflate is the damage check's to tell.
  if (read != static_cast<zip_int64_t>(bytes.size())) return false;
  std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate(nullptr), XML_ParserFree);
  if (!parser) return false;
  return XML_Parse(parser.get(), bytes.data(), static_cast<int>(bytes.size()), 1) != XML_STATUS_OK;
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
