#pragma once
// Measured features of paragraphs and blocks, on which the merging stage decides which
// fragments belong together, in which order blocks are read and which are footnotes.
// Pure computations; any number of threads may use them at once.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lexavo/pipeline/paragraph.hpp"

namespace lexavo::stages {

using FBox = std::array<float, 4>;

struct Feature {
  std::string font_name;
  std::string alignment;  // "center" or "left"
  std::optional<std::string> serial_number;
  std::int64_t serial_end = -1;
  FBox bbox{};
  FBox norm_bbox{};
  std::uint64_t char_count = 0;
  std::uint64_t word_count = 0;
  float font_size = 0;
  float height = 0;
  float width = 0;
  float area = 0;
  float area_ratio = 0;
  float rotation = 0;
  float line_height = 0;
  bool bold = false;
  bool italic = false;
  bool serial_confusable = false;
  bool last_span_punct = false;
  bool is_list_item = false;
  bool is_footnote = false;
  bool is_math_font = false;
  bool is_page_number = false;
  bool is_page_footer_number = false;
  bool ends_before_number = false;
  bool starts_upper = false;
  bool has_chinese = false;
  pipeline::ParagraphType paragraph_type = pipeline::ParagraphType::Text;
};

// A number of a comparison; none where the result is not finite (stored as null).
using Number = std::optional<double>;

// Two paragraphs compared, the earlier as A.
struct ParagraphComparison {
  Number font_size_diff, height_diff, width_diff, area_diff, x0_diff, x1_diff, y0_diff, y1_diff, min_dist;
  bool font_name_diff = false, alignment_diff = false, type_diff = false, rotation_diff = false, is_same_line = false,
       italic_diff = false, serial_number_diff = false, new_column = false;
};

struct BlockFeature {
  std::string font_name;
  std::vector<float> line_gaps;
  std::string first_alignment;
  std::string last_alignment;
  std::optional<std::string> first_serial;
  std::optional<std::string> last_serial;
  std::uint64_t paragraph_count = 0;
  std::uint64_t line_count = 0;
  FBox norm_bbox{};
  float font_size = 0;
  float area = 0;
  float area_ratio = 0;
  float norm_width = 0;
  float norm_height = 0;
  float first_indent = 0;
  float last_right_gap = 0;
  float rotation = 0;
  bool is_footnote_block = false;
  bool is_page_number_block = false;
  pipeline::ParagraphType paragraph_type = pipeline::ParagraphType::Text;
};

struct BlockComparison {
  std::string verti_pos;    // "bottom", "up" or "same"
  std::string horizon_pos;  // "left", "right" or "same"
  Number font_size_diff, area_diff, x0_diff, y0_diff, x1_diff, y1_diff, block_dist;
  bool font_name_diff = false, type_diff = false;
};

struct LineGroupStats {
  std::vector<std::int32_t> max_line_width;
  std::vector<std::uint64_t> max_word_count;
  std::vector<std::int32_t> max_right_edge;
};

struct ColumnLayout {
  std::uint8_t columns = 1;
  float balance = 0;
  float middle = 0;  // where two columns part
};

// The third of the text's extent [x0, x1] that box B stands in (1, 2, 3), or 0 when it
// runs across a gutter. A block about a column wide may reach a little past a third's
// edge: the extent holds the margins' text too (a footer, a stamp down the page's edge),
// which moves the edges off the gutters. A narrow one (a table's cell) may not.
int column_third(const FBox& B, float x0, float x1);

// The number of non-empty pieces between Unicode white-space characters.
std::uint64_t white_space_words(std::string_view text);

// The pieces of a text at single spaces, and how many of them open with a digit and with
// a letter: words against figures (a table's row, a chart's ticks, an index's pages).
struct PieceOpenings {
  std::size_t pieces = 0, digits = 0, letters = 0;
};
PieceOpenings piece_openings(std::string_view text);
// The first span's rotation when present, else the paragraph's.
float effective_rotation(const pipeline::Paragraph& paragraph);

// Whether box B starts at or right of A's end and the two overlap vertically within half
// a point (first boxes of two paragraphs).
bool same_line(const FBox& A, const FBox& B);

// Two pieces of words on one line of the paragraph stand more than `ems` of its font size
// apart: the cells of a table's row, not the words of a sentence (nor the brackets of a
// formula set under them).
bool set_as_cells(const pipeline::Paragraph& paragraph, float ems);
// Wider than a justified line stretches a word space: the gap between a table's cells.
inline constexpr float kCellGapEms = 1.5F;

// Per fragment of a block, the gap from the line above to its line (the first
// fragment's -1; a fragment on the line before's line takes that line's gap): the
// block's `line_gaps`, for a reader that needs no other of its features.
std::vector<float> line_gaps(const std::vector<pipeline::Paragraph>& paragraphs);

// Whether two paragraphs' serial numbers differ (one has none, or they are not the same).
bool serial_numbers_differ(const std::optional<std::string>& a, const std::optional<std::string>& b);

struct FeatureExtractor {
  std::uint64_t get_word_len(const pipeline::Paragraph& paragraph) const;
  Feature single_paragraph_feats(const pipeline::Paragraph& paragraph,
                                 const std::optional<FBox>& region = std::nullopt) const;
  // Of those, what feats_between_paragraphs reads but the serial number, the costliest
  // to find: for a comparison that asks whether the serials differ only now and then.
  Feature comparable_feats(const pipeline::Paragraph& paragraph,
                           const std::optional<FBox>& region = std::nullopt) const;
  ParagraphComparison feats_between_paragraphs(const Feature& a, const Feature& b) const;
  BlockFeature single_block_feats(const std::vector<pipeline::Paragraph>& paragraphs, const FBox& box) const;
  BlockComparison feats_between_blocks(const BlockFeature& a, const BlockFeature& b, const FBox& box_a,
                                       const FBox& box_b) const;
  // `paragraphs`: per box, whether it holds several lines (a column's paragraph).
  ColumnLayout multi_column_layout(const std::vector<FBox>& boxes, float page_width,
                                   const std::vector<bool>& paragraphs = {}) const;
  LineGroupStats line_group_feats(const std::vector<pipeline::Paragraph>& paragraphs) const;
};

}  // namespace lexavo::stages
