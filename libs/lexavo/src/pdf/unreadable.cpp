/*
 * Finds out why a PDF given as bytes yields no text, and answers with a message, or with nullopt
 * when some page holds a character that is not blank. The checks run from cheap to costly: size,
 * header, parse, password, page count, then the characters themselves. The first check that fails
 * decides the message, so each later one may rely on those before it.
 */
#include "lexavo/pdf/unreadable.hpp"

#include <fmt/format.h>

#include "lexavo/pdf/mupdf_wrapper.hpp"
#include "parser/no_text.hpp"

namespace lexavo::pdf {
namespace {

// PDF readers accept the header anywhere in the first kilobyte.
bool has_pdf_header(std::string_view bytes) { return bytes.substr(0, 1024).find("%PDF-") != std::string_view::npos; }

// 0xA0 is the no-break space. Other Unicode spaces are not listed, so a page holding one of them
// counts as having text.
bool is_blank(std::int32_t code) { return code == ' ' || code == '\t' || code == '\n' || code == '\r' || code == 0xA0; }

// Whether any page holds a character that is not blank; stops at the first one.
bool holds_text(const WrappedPdfDocument& doc, int pages) {
  for (int i = 0; i < pages; ++i) {
    auto page = doc.load_page(i);
    // A page that cannot be loaded, or whose text cannot be extracted, is skipped, so one bad page
    // does not hide text on a later one.
    if (!page) continue;
    auto lines = page->to_text_page(0);
    if (!lines) continue;
    for (const auto& line : *lines)
      for (const auto& ch : line)
        if (!is_blank(ch.code)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> why_unreadable(std::string_view bytes) {
  if (bytes.empty()) return "the file is empty";
  if (!has_pdf_header(bytes)) return "the file is not a PDF";
  auto doc = WrappedPdfDocument::from_bytes(bytes);
  if (!doc) return fmt::format("the PDF is damaged and cannot be read ({})", doc.error());
  // Asked before the page count, so a locked document gets the password message and not one about
  // its pages.
  if (doc->needs_password()) return "the PDF is protected by a password; remove the password and add it again";
  auto pages = doc->page_count();
  if (!pages) return fmt::format("the PDF is damaged and cannot be read ({})", pages.error());
  if (*pages == 0) return fmt::format("{}: the PDF has no pages", parser::kNoTextFound);
  if (!holds_text(*doc, *pages))
    return fmt::format("{}: its pages are blank or hold only pictures (a scan has no text layer)", parser::kNoTextFound);
  return std::nullopt;
}

}  // namespace lexavo::pdf
