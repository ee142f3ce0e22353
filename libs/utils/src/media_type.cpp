/*
 * Maps the extension of a path to a media type through a fixed table, looking at the name alone
 * and never at the file's content. What the table does not hold comes back as
 * application/octet-stream, so the caller gets a usable type for any name.
 */
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>

#include "utils/http.hpp"

namespace utils::http {

std::string media_type_for(std::string_view path) {
  // Keys are lower case and carry no dot, because the extension is brought to that form before the
  // lookup; a key written otherwise would never match.
  static const std::map<std::string, std::string, std::less<>> kTypes = {
      {"pdf", "application/pdf"},
      {"doc", "application/msword"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"ppt", "application/vnd.ms-powerpoint"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"xls", "application/vnd.ms-excel"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"csv", "text/csv"},
      {"txt", "text/plain"},
      {"md", "text/markdown"},
      {"html", "text/html"},
      {"htm", "text/html"},
      {"json", "application/json"},
      {"xml", "text/xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"epub", "application/epub+zip"},
      {"rtf", "application/rtf"},
      {"odt", "application/vnd.oasis.opendocument.text"},
  };
  // Only the last extension counts: "Report.PDF" gives ".PDF", then "pdf", while "a.tar.gz" gives
  // "gz", which is not listed. A name such as ".pdf" has no extension at all.
  std::string ext = std::filesystem::path(std::string(path)).extension().string();
  if (ext.empty()) return "application/octet-stream";
  ext.erase(0, 1);
  // tolower is undefined for negative values, hence the unsigned char parameter for bytes past
  // ASCII.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto it = kTypes.find(ext);
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

}  // namespace utils::http
