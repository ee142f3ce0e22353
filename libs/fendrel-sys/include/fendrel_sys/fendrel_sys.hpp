#pragma once
// The program's door into the parsing library: one library context per process, one
// attachment per calling thread, and the library's JSON answer read into typed records.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "fendrel_sys/ffi.hpp"

namespace fendrel_sys {

enum class DocType : std::uint8_t { Pdf, Docx, Doc, Image };

// "Pdf", "Docx", "Doc", "Image".
std::string_view to_string(DocType type);
// Exactly "pdf", "docx", "doc" or "image"; else "Invalid doc type: " and the text.
tl::expected<DocType, std::string> doc_type_from_str(std::string_view text);

struct CellMeta {
  std::optional<std::string> text;
  std::optional<double> size;
  std::optional<bool> bold;
  std::optional<std::string> alignment;
  std::optional<std::string> type;
  std::optional<std::int32_t> column_idx;
  std::optional<std::int32_t> row_inx;
  std::optional<std::string> font_name;
  std::optional<std::string> horizontal_alignment;
  std::optional<std::string> vertical_alignment;
  std::optional<std::string> style;
  std::optional<bool> italics;
  std::optional<std::int32_t> row_span;
  std::optional<std::int32_t> col_span;
  std::optional<double> x0, y0, x1, y1;
};

struct TableInfo {
  std::optional<std::vector<std::vector<CellMeta>>> cells;
  std::optional<std::string> text;
  std::optional<std::int32_t> table_idx;
  std::optional<std::string> table_name;
};

struct ParagraphBase {
  std::optional<std::string> text;
  std::optional<float> font_size;
  std::optional<std::string> font_name;
  std::optional<bool> bold;
  std::optional<TableInfo> table_info;
  std::optional<bool> auto_numbering;
  std::optional<std::int32_t> index;
  std::optional<std::int32_t> page_no;
  std::optional<bool> has_page_break;
};

struct PdfParagraph {
  ParagraphBase base;
  std::optional<float> x0, y0, x1, y1;
  std::optional<float> page_width, page_height, page_rotation;
  std::optional<std::string> alignment;
  std::optional<float> rotation;
};

// Kinds of paragraphs the model knows; the reader produces only PdfParagraph.
struct Markdown {
  ParagraphBase base;
  std::string identifier, original_text, sub_title_slug;
};
struct Html {
  ParagraphBase base;
  std::optional<std::string> identifier, original_text;
};
struct Word {
  ParagraphBase base;
  std::optional<std::string> alignment, style;
  std::optional<std::int32_t> indent;
};
struct Image {
  ParagraphBase base;
  std::optional<double> x0, y0, x1, y1;
};
struct Unknown {};

using ParagraphEnum = std::variant<Markdown, Html, Word, PdfParagraph, Image, Unknown>;

// "Pdf(PdfParagraph { base: ParagraphBase { text: Some(\"...\"), ... }, x0: Some(1.0), ... })"
std::string debug_string(const ParagraphEnum& paragraph);

struct DocumentResult {
  std::string doc_id;
  std::vector<ParagraphEnum> paragraphs;
  bool auto_numbering = false;
  DocType doc_type = DocType::Pdf;
  // What the library warned of while reading this document (parts it left out).
  std::vector<std::string> warnings;
};

// The error of the library's answer for a PDF it found nothing in: one it could not read
// or one without usable text.
inline constexpr std::string_view kNothingFound = "Invalid doc type: unknown";

// The library logs through the program's log, each record under its source's name as
// the target (set with the library context).
// Parses one document on the calling thread, attaching the thread to the library on
// its first call (it is detached when the thread ends). `file_type` is the display
// text of a DocType. Documents of 2^31 bytes or more are refused before the call.
tl::expected<DocumentResult, std::string> parse_document(std::string_view bytes, std::string_view file_type);

// The same with an explicit handle, which must be the calling thread's own attachment.
tl::expected<DocumentResult, std::string> parse_document_unsafe(graal_isolatethread_t* thread, const char* data,
                                                                std::size_t length, std::string_view file_type);

// Reads the library's JSON answer: only elements of type "paragraph" are kept.
tl::expected<DocumentResult, std::string> read_document_result(std::string_view json_text);

}  // namespace fendrel_sys
