#pragma once
// The paragraph records every stage reads and rewrites: geometry, text spans and
// the paragraph's type, with the accessors several stages share.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fendrel_sys/fendrel_sys.hpp"
#include "lexavo/doc_tree.hpp"

namespace lexavo::pipeline {

enum class ParagraphType : std::uint8_t {
  Text = 0,
  Table = 1,
  Image = 2,
  Formula = 3,
  Header = 4,
  Footer = 5,
  ImageCaption = 6,
  TableCaption = 7,
  FormulaCaption = 8,
  Title = 9,
  Path = 10,
  Footnote = 11,
};

// The `type` text of the document tree: "SECTION-TEXT", "TABLE", "IMAGE", ...
std::string_view tree_type(ParagraphType type);

struct TextSpan {
  std::string text;
  std::optional<std::vector<float>> bbox;
  std::optional<std::string> font_name;
  std::optional<std::string> alignment;
  std::optional<float> font_size;
  std::optional<float> rotation;
  std::optional<bool> bold;
};

struct ParagraphMeta {
  std::vector<Box> bbox;              // one box per piece, in reading order
  std::vector<std::int32_t> page_no;  // page of each piece; the first is the paragraph's page
  float page_width = 0;
  float page_height = 0;
  float line_height = 0;
};

inline constexpr std::string_view kUnknownFontName = "UNK+UNK-UNK";

struct Paragraph {
  ParagraphMeta meta;
  std::vector<TextSpan> spans;
  std::string font_name;
  std::optional<std::string> text;
  std::optional<std::string> caption_text;
  std::optional<std::string> serial_number;
  std::optional<std::string> alignment;
  std::optional<std::string> base64;
  std::optional<std::string> scaled_image;
  std::optional<float> left_margin;
  std::optional<float> right_margin;
  std::uint64_t block_index = 0;
  float font_size = 0;
  float rotation = 0;
  bool bold = false;
  ParagraphType paragraph_type = ParagraphType::Text;

  // Span texts trimmed and joined with single spaces.
  std::string get_raw_text() const;
  // Mean of the spans' sizes; absent for tables and when no span has a size.
  std::optional<float> get_avg_font_size() const;
  // Most frequent non-empty span font name (first met wins a tie); "UNK+UNK-UNK" for
  // tables and when no span names a font.
  std::string get_most_common_font_name() const;
  // Text paragraphs only: a "...-BoldMT" font, a bold span, else the paragraph's flag.
  bool get_bold() const;

  // The paragraph's page (its first page number).
  std::int32_t first_page() const { return meta.page_no.empty() ? 0 : meta.page_no.front(); }
};

// A parsing-library paragraph as a pipeline paragraph: one span, trimmed text,
// defaults for what is missing, and the box height as size when none is known.
Paragraph from_pdf_paragraph(fendrel_sys::PdfParagraph&& pdf);

}  // namespace lexavo::pipeline
