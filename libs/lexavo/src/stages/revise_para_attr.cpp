#include "lexavo/stages/revise_para_attr.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <limits>

#include <unicode/uchar.h>

#include "lexavo/stages/body_font.hpp"
#include "lexavo/stages/feature_extractor.hpp"
#include "lexavo/stages/header_footer.hpp"
#include "lexavo/stages/heading_lines.hpp"
#include "lexavo/stages/patterns.hpp"
#include "lexavo/stages/serial_number.hpp"
#include "utils/utf8.hpp"

namespace lexavo::stages {
namespace {

namespace p = patterns;
using pipeline::Paragraph;
using pipeline::ParagraphType;

std::optional<ParagraphType> caption_of(ParagraphType t) {
  switch (t) {
    case ParagraphType::Table: return ParagraphType::TableCaption;
    case ParagraphType::Image: return ParagraphType::ImageCaption;
    case ParagraphType::Formula: return ParagraphType::FormulaCaption;
    default: return std::nullopt;
  }
}

const lexavo::Box& first_box(const Paragraph& q) { return q.meta.bbox.front(); }


}  // namespace

void mark_footnotes(std::vector<std::vector<Paragraph>>& pages) {
  const FeatureExtractor fx;
  BodyFontCounter counter;
  for (const auto& page : pages)
    for (const auto& q : page) counter.add(q);
  const auto body = counter.body();
  for (auto& page : pages) {
    if (page.empty()) continue;
    const float H = page.front().meta.page_height;
    std::vector<Paragraph*> candidates;
    for (auto& q : page)
      if ((q.paragraph_type == ParagraphType::Text || q.paragraph_type == ParagraphType::Path) &&
          first_box(q)[1] > 0.8F * H)
        candidates.push_back(&q);
    if (candidates.empty()) continue;
    std::vector<Feature> features;
    for (auto* q : candidates) features.push_back(fx.single_paragraph_feats(*q));
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      auto& q = *candidates[k];
      if (q.paragraph_type == ParagraphType::Path) continue;
      const bool examined =
          (k > 0 && fx.feats_between_paragraphs(features[k - 1], features[k]).is_same_line) || features[k].is_footnote;
      if (!examined) continue;
      // A body paragraph that opens with a number ("100 annotators", "2018 saw") is no
      // footnote: one numbered so is set smaller than the body, or under a rule.
      const std::string text = q.get_raw_text();
      const bool number_mark = !text.empty() && text[0] >= '0' && text[0] <= '9';
      const bool footnote_shape = !body || q.get_avg_font_size().value_or(0.0F) < body->size - 0.5F ||
                                  (k > 0 && candidates[k - 1]->paragraph_type == ParagraphType::Path);
      if (p::FOOTNOTES().is_match(text) && (!number_mark || footnote_shape)) q.paragraph_type = ParagraphType::Footnote;
      else if (k > 0 && candidates[k - 1]->paragraph_type == ParagraphType::Footnote)
        q.paragraph_type = ParagraphType::Footnote;
    }
  }
}

void mark_captions(std::vector<std::vector<Paragraph>>& pages) {
  for (auto& page : pages) {
    const std::size_t n = page.size();
    auto is_caption_text = [&](std::size_t j) {
      return page[j].paragraph_type == ParagraphType::Text && p::IMG_MATCHER().is_match(page[j].get_raw_text());
    };
    if (n > 1 && is_caption_text(0)) {
      if (page[1].paragraph_type == ParagraphType::Image) page[0].paragraph_type = ParagraphType::ImageCaption;
      else if (page[1].paragraph_type == ParagraphType::Table) page[0].paragraph_type = ParagraphType::TableCaption;
    }
    for (std::size_t j = 1; j < n; ++j) {
      if (!is_caption_text(j)) continue;
      const auto before = page[j - 1].paragraph_type;
      if (before == ParagraphType::Table) {
        page[j].paragraph_type = ParagraphType::TableCaption;
      } else if (before == ParagraphType::Image) {
        page[j].paragraph_type = ParagraphType::ImageCaption;
      } else if (j + 1 < n) {
        if (page[j + 1].paragraph_type == ParagraphType::Image) page[j].paragraph_type = ParagraphType::ImageCaption;
        else if (page[j + 1].paragraph_type == ParagraphType::Table)
          page[j].paragraph_type = ParagraphType::TableCaption;
      }
    }
    if (n <= 1) continue;
    if (auto c = caption_of(page[0].paragraph_type); c && page[1].paragraph_type == *c)
      page[0].caption_text = page[1].get_raw_text();
    for (std::size_t i = 1; i < n; ++i) {
      auto c = caption_of(page[i].paragraph_type);
      if (!c) continue;
      if (i + 1 < n && page[i + 1].paragraph_type == *c) page[i].caption_text = page[i + 1].get_raw_text();
      else if (page[i - 1].paragraph_type == *c) page[i].caption_text = page[i - 1].get_raw_text();
    }
  }
}

void assign_serial_numbers(std::vector<Paragraph>& paragraphs) {
  std::vector<std::string> history;
  for (auto& q : paragraphs) {
    auto serial = get_serial_number_from_paragraph_new(q.get_raw_text(), history);
    history.push_back(serial.serial.value_or(""));
    if (serial.serial) q.serial_number = serial.serial;
  }
}

namespace {

// Whether paragraph i sits centred in the text column it belongs to: the column being the
// horizontal extent of the text of [page_start, page_end) (its page) that shares its
// horizontal range. The parsing library calls "center" any line that starts right of a
// quarter and ends left of three quarters of the page, which every short line of a
// right-hand column does.
bool centred_in_column(const std::vector<Paragraph>& paragraphs, std::size_t i, std::size_t page_start,
                       std::size_t page_end) {
  const auto& b = first_box(paragraphs[i]);
  float left = b[0], right = b[2];
  for (std::size_t k = page_start; k < page_end; ++k) {
    const auto& o = first_box(paragraphs[k]);
    if (k == i || paragraphs[k].paragraph_type != ParagraphType::Text || !(o[0] < b[2] && b[0] < o[2])) continue;
    left = std::min(left, o[0]);
    right = std::max(right, o[2]);
  }
  const float left_gap = b[0] - left, right_gap = right - b[2];
  return left_gap > 3.0F && right_gap > 3.0F && std::abs(left_gap - right_gap) < 3.0F;
}

}  // namespace

namespace {

// At most `most_pieces` pieces at single spaces, the first shorter than `first_piece` bytes.
bool is_short_text(const std::string& text, std::size_t first_piece = 16, std::size_t most_pieces = 8) {
  std::size_t pieces = 1;
  for (char c : text) pieces += c == ' ' ? 1 : 0;
  return pieces <= most_pieces && std::min(text.find(' '), text.size()) < first_piece;
}

// The word after a heading's number starts with a letter ("3.1 Web Crawling", "A.
// Proofs"): a number followed by more numbers ("1.35 0.31 South") is a table's row.
bool named_after_number(std::string_view text) {
  const auto space = text.find(' ');
  if (space == std::string_view::npos) return false;
  const auto rest = utils::utf8::to_u32(utils::utf8::trim(text.substr(space)));
  // A glyph whose font gave it no text ("\uFFFD-iDP") may be any letter.
  return !rest.empty() && (u_isalpha(static_cast<UChar32>(rest.front())) || rest.front() == U'\uFFFD');
}

bool is_caption(const Paragraph& q) {
  return q.paragraph_type == ParagraphType::ImageCaption || q.paragraph_type == ParagraphType::TableCaption ||
         (q.paragraph_type == ParagraphType::Text && p::IMG_MATCHER().is_match(q.get_raw_text()));
}

// The short lines that run up to a caption (`up_to`) or on from it (`on_from`) on its page:
// the labels inside a figure above its caption, the cells of a table below its caption.
// Without a layout model nothing else tells them from headings.
struct BesideCaptions {
  std::vector<bool> up_to, on_from;
  bool operator[](std::size_t i) const { return up_to[i] || on_from[i]; }
};

BesideCaptions beside_captions(const std::vector<Paragraph>& paragraphs) {
  const std::size_t n = paragraphs.size();
  BesideCaptions beside{std::vector<bool>(n, false), std::vector<bool>(n, false)};
  std::vector<bool> short_line(n, false);
  for (std::size_t i = 0; i < n; ++i)
    short_line[i] = paragraphs[i].paragraph_type == ParagraphType::Text && !is_caption(paragraphs[i]) &&
                    is_short_text(paragraphs[i].get_raw_text());
  for (std::size_t c = 0; c < n; ++c) {
    if (!is_caption(paragraphs[c])) continue;
    const auto page = paragraphs[c].first_page();
    for (std::size_t k = c; k-- > 0 && short_line[k] && paragraphs[k].first_page() == page;) beside.up_to[k] = true;
    for (std::size_t k = c + 1; k < n && short_line[k] && paragraphs[k].first_page() == page; ++k)
      beside.on_from[k] = true;
  }
  return beside;
}

// The short lines that stand among three or more short lines of their page, two or more
// of them neither bold nor in a heading font: the cells of a table, the entries of a list, a figure's
// labels. A heading stands apart from them (a title over its authors still counts, and
// so does a heading that ends such a run).
std::vector<bool> among_short_lines(const std::vector<Paragraph>& paragraphs,
                                    const std::function<bool(std::size_t)>& heading_font) {
  const std::size_t n = paragraphs.size();
  std::vector<bool> among(n, false);
  auto short_line = [&](std::size_t i) {
    return paragraphs[i].paragraph_type == ParagraphType::Text && !is_caption(paragraphs[i]) &&
           is_short_text(paragraphs[i].get_raw_text());
  };
  for (std::size_t start = 0; start < n;) {
    std::size_t end = start;
    std::size_t plain = 0;
    while (end < n && short_line(end) && paragraphs[end].first_page() == paragraphs[start].first_page()) {
      plain += heading_font(end) ? 0 : 1;
      ++end;
    }
    if (end - start >= 3 && plain >= 2) {
      std::fill(among.begin() + static_cast<std::ptrdiff_t>(start), among.begin() + static_cast<std::ptrdiff_t>(end),
                true);
      // The last one, in a heading font, opens the text after the run ("Abstract" under
      // the lines of the authors).
      among[end - 1] = !heading_font(end - 1);
    }
    start = std::max(end, start + 1);
  }
  return among;
}

// At least one word of two letters: a heading names its section, where an equation
// number "(1)" or a page range "17–32." names nothing.
bool has_word(std::string_view text) {
  std::size_t run = 0;
  for (char32_t c : utils::utf8::to_u32(text)) {
    run = u_isalpha(static_cast<UChar32>(c)) ? run + 1 : 0;
    if (run >= 2) return true;
  }
  return false;
}

// The text ends as a sentence or a clause does: with a full stop, exclamation mark,
// colon, semicolon or comma.
bool ends_clause(std::string_view text) {
  const auto trimmed = utils::utf8::trim(text);
  return !trimmed.empty() && std::string_view(".!:;,").find(trimmed.back()) != std::string_view::npos;
}

// More than a quarter of its pieces open with a digit: a list of numbers (an index's
// page numbers, a table's row), not a heading's words.
bool mostly_numbers(std::string_view text) {
  const auto openings = piece_openings(text);
  return 4 * openings.digits > openings.pieces;
}

// Most of its words of four letters or more open with a capital ("Findings on the
// Retention of Records"), as a heading's words do and a sentence's do not.
bool title_case(std::string_view text) {
  std::size_t words = 0, capitalised = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const auto word = utils::utf8::to_u32(text.substr(at, end - at));
    const auto first = word.empty() ? 0 : static_cast<UChar32>(word.front());
    if (word.size() >= 4 && (u_isupper(first) || u_islower(first))) {
      ++words;
      capitalised += u_isupper(first) ? 1 : 0;
    }
    at = end + 1;
  }
  return words > 0 && 2 * capitalised > words;
}

// Lines (one span each) of unlike widths centred under each other: a centred heading
// that wraps, whose widest line may fill its column.
bool lines_centred(const Paragraph& q) {
  if (q.spans.size() < 2) return false;
  bool unlike = false;
  for (const auto& span : q.spans) {
    if (!span.bbox || span.bbox->size() != 4 || !q.spans.front().bbox || q.spans.front().bbox->size() != 4)
      return false;
    const auto& a = *q.spans.front().bbox;
    const auto& b = *span.bbox;
    if (!middles_meet(a[0], a[2], b[0], b[2])) return false;
    unlike = unlike || std::abs(a[0] - b[0]) > 3.0F;
  }
  return unlike;
}

// A heading's font against the body's: larger by a point and a half or more, bold beside
// a regular body in at least its size, or capitals no smaller than the body centred in
// their column ("Abstract", "References", "A Distant Supervision", "REFERENCES").
bool in_heading_font(const Paragraph& q, const BodyFont& body, bool centred) {
  const float fs = q.get_avg_font_size().value_or(0.0F);
  if (!(fs > 0)) return false;
  if (fs >= body.size + 1.5F) return true;
  if (fs < body.size - 0.5F) return false;
  return (q.get_bold() && !body.bold) || (centred && all_capitals(q.get_raw_text()));
}

// The next text of its page, or the one after a short line there, holds no word ("31.0",
// "0.5 1.0") and stands under the line's first line: the line stands over a table's cells
// or a chart's ticks, as a head row or an axis label does (a heading's number set beside
// its words is no cell).
std::vector<bool> over_cells(const std::vector<Paragraph>& paragraphs) {
  const std::size_t n = paragraphs.size();
  std::vector<bool> over(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& first_span = paragraphs[i].spans.empty() ? std::nullopt : paragraphs[i].spans.front().bbox;
    const float first_bottom =
        first_span && first_span->size() == 4 ? (*first_span)[3] : first_box(paragraphs[i])[3];
    std::size_t seen = 0;
    for (std::size_t k = i + 1; k < n && seen < 2 && paragraphs[k].first_page() == paragraphs[i].first_page(); ++k) {
      if (paragraphs[k].paragraph_type != ParagraphType::Text) continue;
      const std::string text = paragraphs[k].get_raw_text();
      if (!has_word(text) && first_box(paragraphs[k])[1] >= first_bottom - 0.5F) over[i] = true;
      seen = is_short_text(text) ? seen + 1 : 2;
    }
  }
  return over;
}

// Another short line of its size stands level with it elsewhere on its page, apart: the
// names of a paper's authors set side by side, the cells of a row. A heading stands alone
// on its line.
bool level_with_short_line(const std::vector<Paragraph>& paragraphs, std::size_t i, std::size_t page_start,
                           std::size_t page_end) {
  const auto& b = first_box(paragraphs[i]);
  const float size = paragraphs[i].get_avg_font_size().value_or(0.0F);
  for (std::size_t k = page_start; k < page_end; ++k) {
    const auto& o = first_box(paragraphs[k]);
    if (k == i || paragraphs[k].paragraph_type != ParagraphType::Text || (o[0] < b[2] && b[0] < o[2])) continue;
    if (std::abs(o[1] - b[1]) <= 1.5F && std::abs(paragraphs[k].get_avg_font_size().value_or(0.0F) - size) < 0.5F &&
        is_short_text(paragraphs[k].get_raw_text()))
      return true;
  }
  return false;
}

}  // namespace

void mark_titles(std::vector<Paragraph>& paragraphs) {
  const std::size_t n = paragraphs.size();
  const auto beside_caption = beside_captions(paragraphs);
  const auto above_cells = over_cells(paragraphs);
  BodyFontCounter counter;
  for (const auto& q : paragraphs) counter.add(q);
  const auto body = counter.body();
  auto heading_font_at = [&](std::size_t i) {
    return paragraphs[i].get_bold() || in_heading_font(paragraphs[i], *body, false);
  };
  // Only a document with running text shows which short lines stand apart from it.
  const auto among_short = body ? among_short_lines(paragraphs, heading_font_at) : std::vector<bool>(n, false);
  std::size_t page_start = 0, page_end = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i == page_end) {  // the paragraphs come grouped by page
      page_start = i;
      page_end = i;
      while (page_end < n && paragraphs[page_end].first_page() == paragraphs[i].first_page()) ++page_end;
    }
    auto& q = paragraphs[i];
    // A line set upright in a margin (a journal's stamp beside every page) heads nothing.
    if (q.paragraph_type != ParagraphType::Text || effective_rotation(q) != 0.0F) continue;
    const std::string text = q.get_raw_text();
    const bool short_text = is_short_text(text);
    const float fs = q.get_avg_font_size().value_or(0.0F);
    const bool small = fs > 0 && fs < 12;
    bool bold_span = false;
    for (const auto& s : q.spans) bold_span = bold_span || (s.bold && *s.bold);
    const bool centred = !q.spans.empty() && q.spans.front().alignment && *q.spans.front().alignment == "center" &&
                         small && short_text && centred_in_column(paragraphs, i, page_start, page_end);
    const bool style_hint = small && !p::FORMULA().is_match(text) && (bold_span || centred);
    bool neighbour_hint = false;
    if (i > 0 && i + 1 < n && short_text && fs < 12) {
      const float pf = paragraphs[i - 1].get_avg_font_size().value_or(-1.0F);
      const float nf = paragraphs[i + 1].get_avg_font_size().value_or(-1.0F);
      neighbour_hint = pf > 0 && pf < fs && nf > 0 && nf < fs;
    }
    // A heading's font lets one long word through ("Acknowledgements"); a heading wholly
    // in it may run longer ("3 Experiments on Open-Domain Question Answering with Dense
    // Retrieval", "Analysis of Access to Shared Systems or Networks at the Direction of
    // Users"), and so may centred capitals, over as many as three lines, numbered or
    // not; one without a number is bold or in title case, opens with a word (no list's
    // mark), is no list of numbers and ends no sentence, as a lead-in to an example does.
    const bool heading_font = body && is_short_text(text, 32) &&
                              in_heading_font(q, *body, centred_in_column(paragraphs, i, page_start, page_end));
    const bool long_heading =
        body && q.spans.size() <= kHeadingMostLines && is_short_text(text, 32, kHeadingMostWords) &&
        (wholly_in_heading_font(q, *body) ||
         (set_in_capitals(q, *body) &&
          (centred_in_column(paragraphs, i, page_start, page_end) || lines_centred(q))));
    // A line whose pieces stand further apart than a heading's number from its words
    // (four ems: a quad, a tab) is a row of cells ("2 Intermediate value between 1 and 3").
    const bool cells = set_as_cells(q, 4.0F);
    // A line in a heading's font after a caption that a paragraph of sentences follows
    // opens a section under the float (a table atop the page), as cells do not.
    std::size_t after = i + 1;
    while (after < page_end && paragraphs[after].paragraph_type != ParagraphType::Text) ++after;
    const std::string next_text = after < page_end ? paragraphs[after].get_raw_text() : std::string();
    const auto next_trimmed = utils::utf8::trim(next_text);
    const bool opens_section = body && heading_font_at(i) && !is_short_text(next_text) && !next_trimmed.empty() &&
                               next_trimmed.back() == '.';
    const bool by_caption = beside_caption.up_to[i] || (beside_caption.on_from[i] && !opens_section);
    const bool set_apart = !by_caption && !among_short[i] && !above_cells[i] && !cells && has_word(text);
    // A numbered line in the body's font next to another among short lines, or right over
    // a caption, is a row of a table, a list or a contents list ("21 Open Source", "22
    // Operability"); a heading of that font may follow a caption or open a listing, and
    // may end such a run set off from it by a blank line (a contents list over the first
    // section).
    auto numbered_short = [&](std::size_t k) {
      return k < n && among_short[k] && paragraphs[k].serial_number && paragraphs[k].first_page() == q.first_page();
    };
    const bool in_numbered_run = among_short[i] && ((i > 0 && numbered_short(i - 1)) || numbered_short(i + 1));
    const bool ends_run_apart = i > 0 && (i + 1 == n || !among_short[i + 1]) &&
                                first_box(q)[1] - first_box(paragraphs[i - 1])[3] > first_box(q)[3] - first_box(q)[1];
    const bool numbered_apart =
        !((in_numbered_run && !ends_run_apart) || beside_caption.up_to[i]) || heading_font_at(i);
    const bool hinted =
        (q.serial_number && named_after_number(text) && (short_text || long_heading) && numbered_apart && !cells) ||
        ((style_hint || neighbour_hint) && short_text && set_apart) || (heading_font && set_apart) ||
        (long_heading && set_apart && opens_with_word(text) && !ends_clause(text) && !mostly_numbers(text) &&
         (q.get_bold() || title_case(text)));
    if (!p::LIST_CHAR_BADCASE().is_match(text) && !p::IMG_MATCHER().is_match(text) &&
        !p::CHINESE_CHAR().is_match(text) && hinted &&
        (q.serial_number || q.get_bold() || !level_with_short_line(paragraphs, i, page_start, page_end)))
      q.paragraph_type = ParagraphType::Title;
  }
}

void assign_margins(std::vector<Paragraph>& paragraphs) {
  auto close = [&](std::size_t start, std::size_t end) {
    if (start >= end) return;
    float L = std::numeric_limits<float>::quiet_NaN(), R = std::numeric_limits<float>::quiet_NaN();
    for (std::size_t k = start; k < end; ++k) {
      const auto& b = first_box(paragraphs[k]);
      const float right = paragraphs[k].meta.page_width - b[2];
      if (!std::isnan(b[0])) L = std::isnan(L) ? b[0] : std::min(L, b[0]);
      if (!std::isnan(right)) R = std::isnan(R) ? right : std::min(R, right);
    }
    for (std::size_t k = start; k < end; ++k) {
      paragraphs[k].left_margin = L;
      paragraphs[k].right_margin = R;
    }
  };
  float prev = std::numeric_limits<float>::max();
  std::size_t start = 0, i = 0;
  for (; i < paragraphs.size(); ++i) {
    if (!(paragraphs[i].meta.page_width > 0)) break;
    const float y1 = first_box(paragraphs[i])[3];
    if (prev > y1) {
      close(start, i);
      start = i;
    }
    prev = y1;
  }
  close(start, i);
}

void assign_alignment(std::vector<Paragraph>& paragraphs) {
  bool top = true;
  int count = 0;
  float prev = 0;
  for (auto& q : paragraphs) {
    const float W = q.meta.page_width;
    if (!(W > 0)) return;
    const auto& b = first_box(q);
    const float right = W - b[2], h = b[3] - b[1], d = std::abs(b[0] - right);
    const std::size_t len = q.get_raw_text().size();
    bool use_top = false;
    if (prev > b[3]) {
      top = false;
    } else {
      use_top = top && count < 6;
    }
    bool centre;
    if (use_top) {
      centre = 2 * h > d && b[0] >= W / 39.0F && len < 30;
    } else {
      const float lm = q.left_margin.value_or(0.0F), rm = q.right_margin.value_or(0.0F);
      centre = h > d && std::abs(b[0] - lm) > h && len <= 29 && std::abs(right - rm) > h;
    }
    q.alignment = centre ? "center" : "left";
    ++count;
    prev = b[3];
  }
}

pipeline::StageResult ReviseParaAttrStage::run(pipeline::PipelineContext& context) const {
  auto pages = context.group_page();
  detect_header_footer_internal(pages, BandKind::Header);
  detect_header_footer_internal(pages, BandKind::Footer);
  mark_footnotes(pages);
  mark_captions(pages);
  std::vector<Paragraph> revised;
  for (auto& page : pages)
    for (auto& q : page) revised.push_back(std::move(q));
  context.paragraphs = std::move(revised);
  assign_serial_numbers(context.paragraphs);
  mark_titles(context.paragraphs);
  assign_margins(context.paragraphs);
  assign_alignment(context.paragraphs);
  return {};
}

}  // namespace lexavo::stages
