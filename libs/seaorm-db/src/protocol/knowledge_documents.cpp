/*
 * Maps a file's extension to a media subtype and sorts that subtype into the groups used for
 * document handling. subtype_of produces the string that the predicates and document_type take,
 * and they compare it exactly, in lower case. A new format therefore needs an entry in
 * media_subtypes and a matching branch in is_supported_file and document_type.
 */
#include "seaorm_db/protocol/knowledge_documents.hpp"

#include <algorithm>
#include <array>
#include <map>

namespace seaorm_db::protocol::knowledge_documents {

using entities::DocumentType;

namespace {

template <size_t N>
bool one_of(const std::string& s, const std::array<const char*, N>& list) {
  return std::any_of(list.begin(), list.end(), [&](const char* x) { return s == x; });
}

// Registered media types (subtype part) by lower-case extension.
const std::map<std::string, std::string>& media_subtypes() {
  // Built on the first call and only read afterwards; a function-local static is initialised once
  // even when several threads arrive together.
  static const std::map<std::string, std::string> table = {
      {"pdf", "pdf"},
      {"doc", "msword"},
      {"dot", "msword"},
      {"docx", "vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xls", "vnd.ms-excel"},
      {"xlsx", "vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"ppt", "vnd.ms-powerpoint"},
      {"pptx", "vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"csv", "csv"},
      {"txt", "plain"},
      {"text", "plain"},
      {"md", "markdown"},
      {"markdown", "markdown"},
      {"html", "html"},
      {"htm", "html"},
      {"jpg", "jpeg"},
      {"jpeg", "jpeg"},
      {"png", "png"},
      {"gif", "gif"},
      {"bmp", "bmp"},
      {"tif", "tiff"},
      {"tiff", "tiff"},
      {"json", "json"},
      {"xml", "xml"},
      {"zip", "zip"},
  };
  return table;
}

}  // namespace

std::string subtype_of(const std::filesystem::path& file) {
  std::string name = file.filename().string();
  auto dot = name.rfind('.');
  // A missing, leading or trailing dot means there is no usable extension: "README", ".pdf" and
  // "report." all give "octet-stream".
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "octet-stream";
  std::string ext = name.substr(dot + 1);
  // Folding the case lets "Scan.PDF" find "pdf". Taking unsigned char keeps std::tolower defined
  // for bytes above 127.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  auto it = media_subtypes().find(ext);
  return it == media_subtypes().end() ? "octet-stream" : it->second;
}

// "tif" is not matched here, because subtype_of has already turned it into "tiff".
bool is_image(const std::string& s) { return one_of(s, std::array{"jpg", "png", "gif", "bmp", "jpeg", "tiff"}); }
bool is_text(const std::string& s) { return one_of(s, std::array{"txt", "plain"}); }
bool is_markdown(const std::string& s) { return one_of(s, std::array{"md", "markdown"}); }
bool is_csv(const std::string& s) { return s == "csv"; }

// PDF, Word, Excel and HTML subtypes return false. The groups that return true do not share one
// DocumentType: csv is a Sheet, PowerPoint a Presentation and the rest Pdf.
bool need_convert(const std::string& s) {
  return is_markdown(s) || is_text(s) || is_csv(s) || is_image(s) || s == "vnd.ms-powerpoint" ||
         s == "vnd.openxmlformats-officedocument.presentationml.presentation";
}

bool is_read_as_workbook(const std::string& s) {
  return s == "vnd.ms-excel" || s == "vnd.openxmlformats-officedocument.spreadsheetml.sheet";
}

// Decides by name alone, without opening the file. Having an entry in media_subtypes is not
// enough: html, json, xml and zip resolve to a subtype but are refused here.
bool is_supported_file(const std::filesystem::path& file) {
  std::string s = subtype_of(file);
  return s == "pdf" || is_csv(s) || is_text(s) || is_markdown(s) || is_image(s) ||
         one_of(s, std::array{"msword", "vnd.ms-excel", "vnd.ms-powerpoint",
                              "vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                              "vnd.openxmlformats-officedocument.wordprocessingml.document",
                              "vnd.openxmlformats-officedocument.presentationml.presentation"});
}

tl::expected<DocumentType, std::string> document_type(const std::string& s) {
  if (s == "pdf") return DocumentType::Pdf;
  if (s == "csv") return DocumentType::Sheet;
  if (s == "html") return DocumentType::Html;
  if (s == "msword" || s == "vnd.openxmlformats-officedocument.wordprocessingml.document") return DocumentType::Doc;
  if (s == "vnd.ms-excel" || s == "vnd.openxmlformats-officedocument.spreadsheetml.sheet") return DocumentType::Sheet;
  if (s == "vnd.ms-powerpoint" || s == "vnd.openxmlformats-officedocument.presentationml.presentation")
    return DocumentType::Presentation;
  // Text, markdown and images are classed as Pdf, and need_convert is true for all of them:
  // "notes.md" becomes "markdown", then Pdf.
  if (is_image(s) || is_text(s) || is_markdown(s)) return DocumentType::Pdf;
  // Subtypes such as "octet-stream", "json" and "zip" end here, so an unknown extension gives an
  // error rather than a default type.
  return tl::unexpected("Invalid document type: " + s + ": " + std::string(kNotReadText));
}

}  // namespace seaorm_db::protocol::knowledge_documents
