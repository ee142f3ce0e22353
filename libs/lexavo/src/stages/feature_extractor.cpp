#include "lexavo/stages/feature_extractor.hpp"
#include "lexavo/stages/font_names.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>

#include <unicode/uchar.h>

#include "lexavo/stages/patterns.hpp"
#include "lexavo/stages/serial_number.hpp"
#include "utils/utf8.hpp"

namespace lexavo::stages {
namespace {

namespace p = patterns;

Number number(float v) {
  if (!std::isfinite(v)) return std::nullopt;
  return static_cast<double>(v);
}

// NaN-ignoring minimum and maximum.
float min_of(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
float max_of(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

template <typename Int>
Int trunc_to(float v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<float>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
  if (v <= static_cast<float>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
  return static_cast<Int>(v);
}

}  // namespace

std::uint64_t white_space_words(std::string_view text) {
  std::uint64_t count = 0;
  bool in_word = false;
  for (char32_t c : utils::utf8::to_u32(text)) {
    const bool space = u_isUWhiteSpace(static_cast<UChar32>(c));
    if (!space && !in_word) ++count;
    in_word = !space;
  }
  return count;
}

PieceOpenings piece_openings(std::string_view text) {
  PieceOpenings out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    if (end > at) {
      ++out.pieces;
      out.digits += std::isdigit(static_cast<unsigned char>(text[at])) ? 1 : 0;
      const auto first = utils::utf8::to_u32(utils::utf8::prefix(text.substr(at, end - at), 1));
      out.letters += !first.empty() && u_isalpha(static_cast<UChar32>(first.front())) ? 1 : 0;
    }
    at = end + 1;
  }
  return out;
}

namespace {

FBox first_box(const pipeline::Paragraph& q) { return q.meta.bbox.empty() ? FBox{0, 0, 0, 0} : q.meta.bbox.front(); }
FBox last_box(const pipeline::Paragraph& q) { return q.meta.bbox.empty() ? FBox{0, 0, 0, 0} : q.meta.bbox.back(); }

}  // namespace

float effective_rotation(const pipeline::Paragraph& paragraph) {
  if (!paragraph.spans.empty() && paragraph.spans.front().rotation) return *paragraph.spans.front().rotation;
  return paragraph.rotation;
}

std::uint64_t FeatureExtractor::get_word_len(const pipeline::Paragraph& paragraph) const {
  const std::string text = paragraph.get_raw_text();
  if (p::CHINESE_CHAR().is_match(text)) return utils::utf8::char_count(p::TEXT_FILTER_CH().replace_all(text, ""));
  return white_space_words(p::TEXT_FILTER_ENG().replace_all(text, ""));
}

namespace {

// `text`: the paragraph's raw text.
Feature comparable_feats_of(const pipeline::Paragraph& q, const std::string& text, const std::optional<FBox>& region) {
  Feature f;
  const FBox box = first_box(q);
  const float W = region ? (*region)[2] - (*region)[0] : q.meta.page_width;
  const float H = region ? (*region)[3] - (*region)[1] : q.meta.page_height;
  f.font_name = without_subset_prefix(q.get_most_common_font_name());
  f.font_size = q.get_avg_font_size().value_or(0.0F);
  const float left = region ? box[0] - (*region)[0] : box[0];
  const float right = region ? (*region)[2] - box[2] : q.meta.page_width - box[2];
  f.alignment = (left > 3.0F && right > 3.0F && std::abs(left - right) < 3.0F) ? "center" : "left";
  f.italic = f.font_name.size() >= 8 && f.font_name.ends_with("Regultal");
  f.rotation = effective_rotation(q);
  f.has_chinese = p::CHINESE_CHAR().is_match(text);
  f.bbox = box;
  f.height = box[3] - box[1];
  f.width = box[2] - box[0];
  f.area = f.width * f.height;
  f.area_ratio = W * H > 0 ? f.area / (W * H) : 0;
  if (W > 0 && H > 0) f.norm_bbox = {box[0] / W, box[1] / H, box[2] / W, box[3] / H};
  f.line_height = q.meta.line_height;
  f.paragraph_type = q.paragraph_type;
  return f;
}

}  // namespace

Feature FeatureExtractor::comparable_feats(const pipeline::Paragraph& q, const std::optional<FBox>& region) const {
  return comparable_feats_of(q, q.get_raw_text(), region);
}

Feature FeatureExtractor::single_paragraph_feats(const pipeline::Paragraph& q,
                                                 const std::optional<FBox>& region) const {
  const std::string text = q.get_raw_text();
  Feature f = comparable_feats_of(q, text, region);
  f.bold = q.get_bold();
  f.char_count = utils::utf8::char_count(text);
  f.word_count = white_space_words(text);
  if (!text.empty()) {
    const char32_t first = utils::utf8::to_u32(utils::utf8::prefix(text, 1)).front();
    f.starts_upper = (first >= U'A' && first <= U'Z') ||
                     (first > 127 && u_hasBinaryProperty(static_cast<UChar32>(first), UCHAR_UPPERCASE));
  }
  auto serial = get_serial_number_from_paragraph_new(text, {});
  f.serial_number = serial.serial;
  f.serial_end = serial.end;
  f.serial_confusable = p::SERIAL_NUMBER_CONFUSE().is_match(text);
  f.ends_before_number = p::SERIAL_NUMBER_LAST().is_match(text);
  f.is_footnote = p::FOOTNOTES().is_match(text) && !p::PERCENT().is_match(text) && !f.serial_number;
  const bool short_text = f.char_count < 5;
  // The cheap length test first: the footer pattern can be costly on long texts.
  f.is_page_number = short_text && p::PDF_PAGE().is_match(text);
  f.is_page_footer_number = short_text && p::PDF_PAGE_WITH_FOOTER().is_match(text);
  f.last_span_punct = !q.spans.empty() && p::PUNCTUATION().is_match(q.spans.back().text);
  f.is_list_item = q.spans.size() == 1 && p::PARA_LIST_CHAR().is_match(text) && !p::LIST_CHAR_BADCASE().is_match(text);
  // Only the faces and sizes named there: a short line in them is a fragment of a formula
  // that joins its paragraph, while the other sizes of TeX's symbol faces set bullets and
  // footnote marks, whose lines open list items and footnotes.
  f.is_math_font = p::FNT_SET().count(f.font_name) > 0;
  return f;
}

bool serial_numbers_differ(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return !((!a && !b) || (a && b && *a == *b));
}

ParagraphComparison FeatureExtractor::feats_between_paragraphs(const Feature& a, const Feature& b) const {
  ParagraphComparison m;
  m.font_size_diff = number(a.font_size - b.font_size);
  m.font_name_diff = a.font_name != b.font_name;
  m.alignment_diff = a.alignment != b.alignment;
  m.height_diff = number(a.height - b.height);
  m.width_diff = number(a.width - b.width);
  m.area_diff = number(a.area - b.area);
  const auto ta = static_cast<int>(a.paragraph_type), tb = static_cast<int>(b.paragraph_type);
  m.type_diff = ta != tb && b.paragraph_type != pipeline::ParagraphType::Path && ta < 10;
  m.rotation_diff = !(a.rotation == b.rotation);
  m.x0_diff = number(a.bbox[0] - b.bbox[0]);
  m.x1_diff = number(a.bbox[2] - b.bbox[2]);
  m.y0_diff = number(a.bbox[1] - b.bbox[1]);
  m.y1_diff = number(a.bbox[3] - b.bbox[3]);
  const auto &A = a.bbox, &B = b.bbox;
  m.is_same_line = same_line(A, B);
  m.new_column = B[0] > A[2] && (m.is_same_line || A[1] > B[3]);
  const float h = std::abs(A[2] - B[0]);
  if (m.is_same_line) {
    m.min_dist = number(h);
  } else {
    float g = std::abs(A[3] - B[1]);
    if (a.has_chinese) g -= a.line_height;
    if (b.has_chinese) g -= b.line_height;
    m.min_dist = number(std::isnan(g) ? h : std::min(h, g));
  }
  m.italic_diff = a.italic && !b.italic;
  m.serial_number_diff = serial_numbers_differ(a.serial_number, b.serial_number);
  return m;
}

bool same_line(const FBox& A, const FBox& B) {
  return B[0] >= A[2] && ((A[1] >= B[1] && B[3] + 0.5F > A[1]) || (B[1] >= A[1] && A[3] + 0.5F > B[1]));
}

bool set_as_cells(const pipeline::Paragraph& q, float ems) {
  auto box = [](const pipeline::TextSpan& span) -> std::optional<FBox> {
    if (!span.bbox || span.bbox->size() != 4) return std::nullopt;
    return FBox{(*span.bbox)[0], (*span.bbox)[1], (*span.bbox)[2], (*span.bbox)[3]};
  };
  auto has_letter_or_digit = [](std::string_view text) {
    const auto chars = utils::utf8::to_u32(text);
    return std::any_of(chars.begin(), chars.end(), [](char32_t c) { return u_isalnum(static_cast<UChar32>(c)); });
  };
  const float em = q.get_avg_font_size().value_or(10.0F);
  for (std::size_t k = 1; k < q.spans.size(); ++k) {
    const auto a = box(q.spans[k - 1]), b = box(q.spans[k]);
    if (a && b && same_line(*a, *b) && (*b)[0] - (*a)[2] > ems * em && has_letter_or_digit(q.spans[k - 1].text) &&
        has_letter_or_digit(q.spans[k].text))
      return true;
  }
  return false;
}

std::vector<float> line_gaps(const std::vector<pipeline::Paragraph>& q) {
  std::vector<float> gaps;
  if (q.empty()) return gaps;
  gaps.reserve(q.size());
  gaps.push_back(-1.0F);
  for (std::size_t k = 1; k < q.size(); ++k) {  // only the first boxes take part
    const FBox a = q[k - 1].meta.bbox.front(), bb = q[k].meta.bbox.front();
    gaps.push_back(same_line(a, bb) ? gaps.back() : bb[1] - a[3]);
  }
  return gaps;
}

BlockFeature FeatureExtractor::single_block_feats(const std::vector<pipeline::Paragraph>& q, const FBox& b) const {
  BlockFeature f;
  const std::size_t n = q.size();
  if (n == 0) return f;
  std::map<std::string, std::size_t> counts;
  std::vector<std::string> order;
  for (const auto& x : q) {
    auto name = without_subset_prefix(x.get_most_common_font_name());
    if (name.empty()) continue;
    if (counts[name]++ == 0) order.push_back(name);
  }
  std::size_t best = 0;
  for (const auto& name : order)  // the first met wins a tie
    if (counts[name] > best) {
      best = counts[name];
      f.font_name = name;
    }
  float sum = 0;
  std::size_t sized = 0;
  for (const auto& x : q)
    if (auto s = x.get_avg_font_size()) {
      sum += *s;
      ++sized;
    }
  f.font_size = sized ? sum / static_cast<float>(sized) : 0;
  const float W = q.front().meta.page_width, H = q.front().meta.page_height;
  const float w = b[2] - b[0], h = b[3] - b[1];
  f.area = w * h;
  f.area_ratio = f.area / (W * H);
  f.norm_width = w / W;
  f.norm_height = h / H;
  f.norm_bbox = {b[0] / W, b[1] / H, b[2] / W, b[3] / H};
  f.line_gaps = line_gaps(q);
  f.paragraph_count = n;
  f.line_count = 1 + (n - 1);
  f.first_indent = last_box(q.front())[0] - b[0];
  f.last_right_gap = b[2] - last_box(q.back())[2];
  const auto first = single_paragraph_feats(q.front(), b);
  f.first_alignment = first.alignment;
  f.last_alignment = single_paragraph_feats(q.back(), b).alignment;
  f.rotation = first.rotation;
  auto serial_of = [](const pipeline::Paragraph& x) -> std::optional<std::string> {
    // The match points into the text, which must outlive it.
    const std::string text = x.get_raw_text();
    auto m = p::SERIAL_NUMBER().first(text);
    if (!m) return std::nullopt;
    return std::string(*m->group(0));
  };
  f.first_serial = serial_of(q.front());
  f.last_serial = serial_of(q.back());
  // The paragraphs' flags are read only where they can decide: a small block at the top
  // or bottom of the page.
  bool footnote = false, all_page_numbers = true;
  const bool footnote_place = n <= 5 && (f.norm_bbox[3] > 0.85F || f.norm_bbox[1] < 0.1F);
  const bool page_number_place = n <= 2 && (f.norm_bbox[3] > 0.9F || f.norm_bbox[1] < 0.1F);
  if (footnote_place || page_number_place) {
    for (const auto& x : q) {
      const auto fx = single_paragraph_feats(x, b);
      footnote = footnote || fx.is_footnote;
      all_page_numbers = all_page_numbers && (fx.is_page_number || fx.is_page_footer_number);
    }
  }
  f.is_footnote_block = footnote && footnote_place;
  f.is_page_number_block = all_page_numbers && page_number_place;
  f.paragraph_type = q.front().paragraph_type;
  return f;
}

BlockComparison FeatureExtractor::feats_between_blocks(const BlockFeature& A, const BlockFeature& B, const FBox& a,
                                                       const FBox& b) const {
  BlockComparison m;
  m.verti_pos = a[1] >= b[3] ? "bottom" : b[1] >= a[3] ? "up" : "same";
  m.horizon_pos = b[0] >= a[2] ? "left" : a[0] >= b[2] ? "right" : "same";
  m.font_size_diff = number(A.font_size - B.font_size);
  m.font_name_diff = A.font_name != B.font_name;
  m.area_diff = number(A.area - B.area);
  m.x0_diff = number(a[0] - b[0]);
  m.type_diff = A.paragraph_type != B.paragraph_type;
  m.y0_diff = number(a[1] - b[1]);
  m.x1_diff = number(a[2] - b[2]);
  m.y1_diff = number(a[3] - b[3]);
  const float vertical = b[1] - a[3], horizontal = std::abs(b[0] - a[2]);
  m.block_dist = number(std::isnan(horizontal) ? vertical : min_of(vertical, horizontal));
  return m;
}

int column_third(const FBox& B, float x0, float x1) {
  const float third = (x1 - x0) / 3.0F, t1 = x0 + third, t2 = x0 + 2.0F * third;
  const float slack = B[2] - B[0] >= 0.5F * third ? 0.1F * third : 0.0F;
  if (B[2] < t1 + slack) return 1;
  if (B[0] > t2 - slack) return 3;
  // In the middle, past one edge at most: wider than the third on both sides is across.
  if (B[0] > t1 - slack && B[2] < t2 + slack && (B[0] > t1 || B[2] < t2)) return 2;
  return 0;
}

namespace {

// Where two columns part: the page's middle, or the middle of the text's extent [x0, x1]
// where the text block stands off the page's centre: paragraphs about a column wide
// (`paragraph`: a box of several lines, a quarter of the page wide or more) run past the
// page's middle, and the text's middle falls between such paragraphs standing side by
// side. (A table's rows of one line or its narrow columns are no text column's
// paragraphs, nor is a caption in the margin under the text.)
float column_divide(const std::vector<FBox>& boxes, const std::vector<bool>& paragraph, float pw, float x0, float x1) {
  const float half = 0.5F * pw, centre = 0.5F * (x0 + x1), width = x1 - x0;
  bool across = false;
  std::vector<FBox> before, after;
  for (std::size_t k = 0; k < boxes.size() && k < paragraph.size(); ++k) {
    const auto& b = boxes[k];
    const float wide = b[2] - b[0];
    if (!paragraph[k] || wide < 0.3F * width || wide > 0.6F * width || wide < 0.25F * pw) continue;
    if (b[0] < centre && b[2] > centre) return half;
    across = across || (b[0] < half && b[2] > half);
    if (b[2] <= centre) before.push_back(b);
    else after.push_back(b);
  }
  const bool side_by_side = std::any_of(before.begin(), before.end(), [&](const FBox& a) {
    return std::any_of(after.begin(), after.end(), [&](const FBox& b) { return a[1] < b[3] && b[1] < a[3]; });
  });
  return across && side_by_side ? centre : half;
}

}  // namespace

ColumnLayout FeatureExtractor::multi_column_layout(const std::vector<FBox>& boxes, float pw,
                                                   const std::vector<bool>& paragraphs) const {
  float left = 1, right = 1, third1 = 1, third2 = 1, third3 = 1, total = 1;
  // Three columns are also told by the gutters of the text's own width (its margins
  // aside): only lines about a column wide count, not narrow labels or cells, nor lines
  // that span the page.
  float col1 = 0, col2 = 0, col3 = 0, crossing = 0;
  float x0 = pw, x1 = 0;
  for (const auto& b : boxes) {
    x0 = std::min(x0, b[0]);
    x1 = std::max(x1, b[2]);
  }
  const float third = (x1 - x0) / 3.0F;
  const float middle = column_divide(boxes, paragraphs, pw, x0, x1);
  for (const auto& b : boxes) {
    const float area = (b[2] - b[0]) * (b[3] - b[1]);
    total += area;
    if (b[2] < middle) left += area;
    else if (b[0] > middle) right += area;
    if (b[2] < 0.33F * pw) third1 += area;
    else if (b[0] > 0.66F * pw) third3 += area;
    else if (b[0] > 0.33F * pw && b[2] < 0.66F * pw) third2 += area;
    const float width = b[2] - b[0];
    if (width >= 0.5F * third && width < 1.5F * third) {
      const int in = column_third(b, x0, x1);
      (in == 1 ? col1 : in == 3 ? col3 : in == 2 ? col2 : crossing) += area;
    }
  }
  const float r13 = min_of(third1, third3) / max_of(third1, third3);
  const float r23 = min_of(third2, third3) / max_of(third2, third3);
  if (r13 > 0.8F && r23 > 0.8F && (third1 + third2 + third3) / total > 0.4F) return {3, r23, middle};
  // Two gutters hardly any column-wide line crosses (a caption may), each column holding
  // a good share of the text.
  const float least = std::min({col1, col2, col3}), most = std::max({col1, col2, col3});
  if (crossing < 0.1F * (col1 + col2 + col3) && least > 0.15F * total && least > 0.5F * most)
    return {3, least / most, middle};
  const float r = min_of(left, right) / max_of(left, right);
  if (r > 0.8F && (left + right) / total > 0.4F) return {2, r, middle};
  // A page whose text nearly all sits in two halves is two columns even when one column
  // is short (a paper's last page, a column ended by a figure): read as one column, the
  // long column's lower part would come after the short one.
  if (min_of(left, right) / total > 0.1F && (left + right) / total > 0.8F) return {2, r, middle};
  return {1, r, middle};
}

LineGroupStats FeatureExtractor::line_group_feats(const std::vector<pipeline::Paragraph>& q) const {
  LineGroupStats out;
  std::size_t s = 0;
  std::int32_t width_max = 0, right_max = 0;
  std::uint64_t words_max = 0;
  auto close = [&](std::size_t upto) {
    for (std::size_t i = s; i < upto; ++i) {
      out.max_line_width.push_back(width_max);
      out.max_word_count.push_back(words_max);
      out.max_right_edge.push_back(right_max);
    }
  };
  for (std::size_t k = 0; k < q.size(); ++k) {
    const auto t = q[k].paragraph_type;
    if (t == pipeline::ParagraphType::Table || t == pipeline::ParagraphType::Image ||
        t == pipeline::ParagraphType::Formula)
      continue;
    const FBox box = last_box(q[k]);
    if (k > 0 && last_box(q[k - 1])[3] > box[1]) {
      close(k);
      s = k;
      width_max = 0;
      words_max = 0;
      right_max = 0;
    }
    const std::uint64_t words = get_word_len(q[k]);
    const float width = box[2] - box[0];
    // A line that runs on to the page's edge overflows its column (a long name set past
    // the margin): the column's lines are not measured by it.
    const bool overflows = q[k].meta.page_width > 0 && box[2] >= static_cast<float>(q[k].meta.page_width) - 0.5F;
    if (words > 0 && !overflows &&
        10.0F * static_cast<float>(trunc_to<std::int32_t>(width / 10.0F + 0.5F)) >= static_cast<float>(width_max) &&
        words >= static_cast<std::uint64_t>(std::max(0.0, static_cast<double>(words_max) * 0.7))) {
      width_max = std::max(width_max, trunc_to<std::int32_t>(width));
      words_max = std::max(words_max, words);
      right_max = std::max(right_max, trunc_to<std::int32_t>(box[2]));
    }
  }
  close(q.size());
  return out;
}

}  // namespace lexavo::stages
