#include "lexavo/stages/merge_paragraph.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include <tbb/parallel_for.h>

#include "lexavo/stages/block_splice.hpp"
#include "lexavo/stages/formula_numbers.hpp"
#include "lexavo/stages/body_font.hpp"
#include "lexavo/stages/header_footer.hpp"
#include "lexavo/stages/heading_lines.hpp"
#include "lexavo/stages/run_on.hpp"
#include "lexavo/stages/serial_number.hpp"
#include "lexavo/stages/visual_block.hpp"
#include "lexavo/stages/xy_cut.hpp"

namespace lexavo::stages {
namespace {

using pipeline::Paragraph;
using pipeline::ParagraphType;

std::int32_t round_i32(float v) {
  if (std::isnan(v)) return 0;
  const double r = std::floor(static_cast<double>(v) + 0.5);
  if (r >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (r <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

const lexavo::Box& first_box(const Paragraph& p) { return p.meta.bbox.front(); }

std::vector<IntBox> whole_boxes(const std::vector<Paragraph>& page) {
  std::vector<IntBox> boxes;
  for (const auto& q : page) {
    const auto& b = first_box(q);
    boxes.push_back({round_i32(b[0]), round_i32(b[1]), round_i32(b[2]), round_i32(b[3])});
  }
  return boxes;
}

// The lone item marks of a page, by their place in it.
std::set<std::uint64_t> lone_marks(const std::vector<Paragraph>& page) {
  std::set<std::uint64_t> marks;
  for (std::size_t i = 0; i < page.size(); ++i)
    if (lone_item_mark(page[i])) marks.insert(i);
  return marks;
}

std::optional<ParagraphType> caption_type(ParagraphType t) {
  switch (t) {
    case ParagraphType::Table: return ParagraphType::TableCaption;
    case ParagraphType::Image: return ParagraphType::ImageCaption;
    case ParagraphType::Formula: return ParagraphType::FormulaCaption;
    default: return std::nullopt;
  }
}

// `b` shares the height of the line `a` stands in and starts close along it.
bool stands_in_line(const lexavo::Box& a, const lexavo::Box& b, float near) {
  return b[1] < a[3] && a[1] < b[3] && b[0] - a[2] < 2.0F * near && a[0] - b[2] < 2.0F * near;
}

// Blocks split where consecutive members differ; every piece keeps its block's box.
void split_blocks(const std::vector<Block>& blocks, const std::vector<Paragraph>& page, float y_thr,
                  std::vector<Block>& pieces, std::vector<FBox>& piece_boxes) {
  const FeatureExtractor fx;
  for (const auto& block : blocks) {
    if (block.empty()) continue;
    FBox box{100000.0F, 100000.0F, 0.0F, 0.0F};
    for (auto i : block) {
      const auto& b = first_box(page[i]);
      box = {std::min(box[0], b[0]), std::min(box[1], b[1]), std::max(box[2], b[2]), std::max(box[3], b[3])};
    }
    // A member's serial number is found only where the split comes to ask for it.
    std::vector<std::optional<std::optional<std::string>>> serials(block.size());
    auto serial = [&](std::size_t k) -> const std::optional<std::string>& {
      if (!serials[k]) serials[k] = get_serial_number_from_paragraph_new(page[block[k]].get_raw_text(), {}).serial;
      return *serials[k];
    };
    Block piece{block.front()};
    Feature fb = fx.comparable_feats(page[block.front()], box);
    for (std::size_t k = 1; k < block.size(); ++k) {
      const Feature fa = std::move(fb);  // the later member of the pair before
      fb = fx.comparable_feats(page[block[k]], box);
      const auto m = fx.feats_between_paragraphs(fa, fb);
      bool split = false;
      if (m.is_same_line) split = false;
      else if (m.type_diff || m.rotation_diff) split = true;
      else if (m.font_size_diff && *m.font_size_diff > 5.0) split = true;
      // A piece standing in the line before it (a brace drawn under a formula's run,
      // taller than the line) is no line of its own, however far its box's edge reaches.
      else if (m.min_dist.value_or(0.0) > y_thr &&
               !stands_in_line(first_box(page[block[k - 1]]), first_box(page[block[k]]), y_thr))
        split = true;
      // A numbered entry's first line over its hanging lines (a reference) splits off
      // only where its sentence ends: not before a word in small letters or after a comma.
      else {
        const std::string before = page[block[k - 1]].get_raw_text();
        split = (m.italic_diff || m.alignment_diff) && serial_numbers_differ(serial(k - 1), serial(k)) &&
                !sentence_goes_on(before, page[block[k]].get_raw_text()) && !before.ends_with(',');
      }
      if (split) {
        pieces.push_back(std::move(piece));
        piece_boxes.push_back(box);
        piece.clear();
      }
      piece.push_back(block[k]);
    }
    pieces.push_back(std::move(piece));
    piece_boxes.push_back(box);
  }
}

// Per page, whether each paragraph is a running header or footer (page numbers
// included), as the attribute revision will mark them.
std::vector<std::vector<bool>> running_headers_and_footers(const std::vector<std::vector<Paragraph>>& pages) {
  auto marked = pages;
  detect_header_footer_internal(marked, BandKind::Header);
  detect_header_footer_internal(marked, BandKind::Footer);
  std::vector<std::vector<bool>> running(pages.size());
  for (std::size_t k = 0; k < pages.size(); ++k)
    for (const auto& p : marked[k])
      running[k].push_back(p.paragraph_type == ParagraphType::Header || p.paragraph_type == ParagraphType::Footer ||
                           p.paragraph_type == ParagraphType::Path);
  return running;
}

// Per page, the fragments that are running heads or footers: those the paragraphs' rule
// marks that stand at the page's edge, with nothing but running fragments between them
// and it (a line that repeats inside the text, however often, is text).
std::vector<std::vector<bool>> running_fragments(const std::vector<std::vector<Paragraph>>& pages) {
  auto running = running_headers_and_footers(pages);
  for (std::size_t k = 0; k < pages.size(); ++k) {
    const auto& page = pages[k];
    // A list's mark that heads a line of the text is of that line, however often a page
    // opens with an item at the same place.
    const auto marks = lone_marks(page);
    if (!marks.empty()) {
      const auto boxes = whole_boxes(page);
      std::vector<std::uint64_t> indices(page.size());
      for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = i;
      for (const auto i : marks) {
        const auto line = line_headed_by(boxes, indices, i, marks);
        if (line && !running[k][*line]) running[k][i] = false;
      }
    }
    auto outside = [&](std::size_t i, std::size_t j, BandKind kind) {  // j lies wholly beyond i
      const auto &a = first_box(page[i]), &b = first_box(page[j]);
      return kind == BandKind::Header ? b[3] <= a[1] : b[1] >= a[3];
    };
    // From the edge inwards, so that a line's verdict counts for the lines inside it.
    std::vector<std::size_t> order(page.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    for (const auto kind : {BandKind::Header, BandKind::Footer}) {
      std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return kind == BandKind::Header ? first_box(page[a])[1] < first_box(page[b])[1]
                                        : first_box(page[a])[3] > first_box(page[b])[3];
      });
      for (const auto i : order) {
        if (!running[k][i] || page[i].paragraph_type == ParagraphType::Path || !in_outer_band(page[i], kind)) continue;
        for (std::size_t j = 0; j < page.size() && running[k][i]; ++j)
          if (j != i && !running[k][j] && outside(i, j, kind)) running[k][i] = false;
      }
    }
  }
  return running;
}

// `paragraph`, the last running text of the page before `later`, joined by the first
// text of `later` that continues it; where that stood in `later`, if it did.
std::optional<std::size_t> join_continuation(Paragraph& paragraph, bool earlier_page_indents,
                                             std::vector<Paragraph>& later, std::vector<bool>& later_running) {
  const auto j = continuation_of(paragraph, later, 0, later_running, earlier_page_indents);
  if (!j) return std::nullopt;
  join_paragraphs(paragraph, later[*j], JoinedBoxes::Apart, true);
  later.erase(later.begin() + static_cast<std::ptrdiff_t>(*j));
  later_running.erase(later_running.begin() + static_cast<std::ptrdiff_t>(*j));
  return j;
}

}  // namespace

float page_line_gap_threshold(const std::vector<Paragraph>& page) {
  if (page.size() < 2) return 12.0F;
  std::map<std::int32_t, std::size_t> counts;
  std::vector<std::int32_t> order;
  std::size_t positive = 0;
  for (std::size_t k = 0; k + 1 < page.size(); ++k) {
    const std::int32_t gap = round_i32(first_box(page[k + 1])[1] - first_box(page[k])[3]);
    if (gap <= 0) continue;
    ++positive;
    if (counts[gap]++ == 0) order.push_back(gap);
  }
  if (positive == 0) return 12.0F;
  std::int32_t mode = order.front();
  for (auto gap : order)  // the first met wins a tie
    if (counts[gap] > counts[mode]) mode = gap;
  const float ratio = static_cast<float>(counts[mode]) / static_cast<float>(positive);
  const float threshold = ratio >= 0.4F ? static_cast<float>(mode) + 4.0F : 12.0F;
  return std::min(threshold, 30.0F);
}

bool check_candidate(const Paragraph& p, int side) {
  if (p.paragraph_type != ParagraphType::Text) return false;
  if (effective_rotation(p) != 0.0F) return false;
  if (FeatureExtractor{}.single_paragraph_feats(p).is_footnote) return false;
  if (side == 2 && p.get_bold()) return p.get_raw_text().size() > 9;
  return true;
}

bool is_vertical_neighbor(const std::vector<lexavo::Box>& boxes_a, const std::vector<lexavo::Box>& boxes_b,
                          const std::vector<const Paragraph*>& between) {
  const auto& a = boxes_a.front();
  const auto& b = boxes_b.front();
  const float left = std::max(a[0], b[0]), right = std::min(a[2], b[2]);
  if (!(right > left)) return false;
  const float top = std::max(a[1], b[1]), bottom = std::min(a[3], b[3]);
  for (const auto* o : between) {
    const auto& ob = first_box(*o);
    if (ob[0] < right && ob[1] < bottom && left < ob[2] && top < ob[3]) return false;
  }
  return true;
}

std::vector<Paragraph> place_captions(std::vector<Paragraph> paragraphs) {
  const std::size_t n = paragraphs.size();
  if (n < 2) return paragraphs;
  struct Entry {
    std::size_t position;
    bool moved;
  };
  std::vector<Entry> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = {i, false};
  auto at = [&](std::size_t k) -> const Paragraph& { return paragraphs[order[k].position]; };
  auto between = [&](std::size_t from, std::size_t to) {  // [from, to)
    std::vector<const Paragraph*> out;
    for (std::size_t k = from; k < to; ++k) out.push_back(&at(k));
    return out;
  };
  for (std::size_t p = 0; p < n; ++p) {
    const Paragraph& v = at(p);
    const auto caption = caption_type(v.paragraph_type);
    if (!caption) continue;
    const auto pages = v.meta.page_no;
    const auto boxes = v.meta.bbox;
    if (p + 1 < n && at(p + 1).meta.page_no == pages && p + 2 < n) {
      for (std::size_t q = p + 2; q < n; ++q) {
        if (at(q).meta.page_no != pages) break;
        if (at(q).paragraph_type == *caption && !order[q].moved &&
            is_vertical_neighbor(boxes, at(q).meta.bbox, between(p + 1, q))) {
          Entry moved{order[q].position, true};
          order.erase(order.begin() + static_cast<std::ptrdiff_t>(q));
          order.insert(order.begin() + static_cast<std::ptrdiff_t>(p + 1), moved);
          break;
        }
      }
    }
    if (p >= 2 && at(p - 1).meta.page_no == pages) {
      for (std::size_t k = p - 1; k-- > 0;) {
        if (at(k).meta.page_no != pages) break;
        if (at(k).paragraph_type == *caption && !order[k].moved &&
            is_vertical_neighbor(boxes, at(k).meta.bbox, between(k + 1, p))) {
          Entry moved{order[k].position, true};
          order.erase(order.begin() + static_cast<std::ptrdiff_t>(k));
          order.insert(order.begin() + static_cast<std::ptrdiff_t>(p - 1), moved);
          break;
        }
      }
    }
  }
  std::vector<Paragraph> out;
  out.reserve(n);
  for (const auto& e : order) out.push_back(std::move(paragraphs[e.position]));
  return out;
}

std::vector<Paragraph> merge_page(std::vector<Paragraph> page, const std::vector<bool>& running,
                                  const std::optional<BodyFont>& body) {
  const std::size_t m = page.size();
  std::vector<Paragraph> result;
  if (m == 0) return result;
  const std::vector<IntBox> boxes = whole_boxes(page);
  const std::set<std::uint64_t> marks = lone_marks(page);  // a list's marks standing apart from their items
  std::vector<std::uint64_t> positions;
  std::set<std::uint64_t> crosswise;  // lines turned a quarter: set across the page's lines
  for (std::size_t i = 0; i < m; ++i) {
    positions.push_back(i);
    if (std::fmod(effective_rotation(page[i]), 180.0F) != 0.0F) crosswise.insert(i);
  }
  const float y_thr = page_line_gap_threshold(page);
  auto blocks = xy_cut_blocks(boxes, positions, y_thr, crosswise, marks);
  if (blocks.empty()) blocks.push_back(positions);
  std::vector<Block> pieces;
  std::vector<FBox> piece_boxes;
  split_blocks(blocks, page, y_thr, pieces, piece_boxes);
  auto ordered = VisualBlock{}.block_reorder(std::move(pieces), std::move(piece_boxes), page);
  const auto roles = place_formula_numbers(ordered, page);
  const BlockSplice splice;
  std::vector<bool> result_running;
  std::vector<Paragraph> copies;
  std::vector<FormulaRole> copy_roles;
  auto splice_copies = [&] {
    auto spliced = splice.pdf_block_splice(copies, false, std::move(copy_roles));
    result.insert(result.end(), std::make_move_iterator(spliced.begin()), std::make_move_iterator(spliced.end()));
    result_running.resize(result.size(), false);
    copies.clear();
    copy_roles.clear();
  };
  for (std::size_t number = 0; number < ordered.size(); ++number) {
    bool running_last = false;  // the block's last paragraph so far is a running line
    for (auto i : ordered[number]) {
      if (page[i].paragraph_type == ParagraphType::Path) continue;
      page[i].block_index = number;
      // A running head shares its block with the heading under it, but never its text;
      // a running line under another whose sentence it goes on with (a licence over two
      // lines) is of it.
      if (i < running.size() && running[i]) {
        splice_copies();
        if (running_last && line_goes_on_below(result.back(), page[i])) {
          join_paragraphs(result.back(), page[i], JoinedBoxes::United, false);
        } else {
          result.push_back(page[i]);
          result_running.push_back(true);
        }
        running_last = true;
        continue;
      }
      running_last = false;
      copies.push_back(page[i]);
      copy_roles.push_back(roles[i]);
    }
    splice_copies();
  }
  if (body) join_heading_lines(result, result_running, *body);
  join_run_ons(result, std::move(result_running));
  return result;
}

pipeline::StageResult MergeParagraphStage::run(pipeline::PipelineContext& context) const {
  auto pages = context.group_page();
  // Running heads and footers are found among the fragments, before any is joined to the
  // text beside it (a head to the heading under it) and its repeats are lost.
  const auto running_lines = running_fragments(pages);
  // The body's font, by its printed lines, against which a heading's lines are told.
  BodyFontCounter counter(kLineOfTextChars);
  for (const auto& page : pages)
    for (const auto& fragment : page) counter.add(fragment);
  const auto body = counter.body();
  std::vector<std::vector<Paragraph>> merged(pages.size());
  tbb::parallel_for(std::size_t{0}, pages.size(),
                    [&](std::size_t k) { merged[k] = merge_page(std::move(pages[k]), running_lines[k], body); });
  const BlockSplice splice;
  auto running = running_headers_and_footers(merged);
  std::vector<Paragraph> out;
  // A paragraph that ran on from an earlier page (its place in `out`) and where its rest
  // stood on the page it ran on to: while nothing of running text follows that rest on
  // its page, the paragraph is that page's last and may run on again.
  std::optional<std::pair<std::size_t, std::size_t>> carried;
  for (std::size_t k = 0; k + 1 < merged.size(); ++k) {
    auto& earlier = merged[k];
    auto& later = merged[k + 1];
    const bool indents = indents_first_lines(earlier);
    if (carried) {
      const auto last = last_running_text(earlier, running[k]);
      const auto j = !last || *last < carried->second
                         ? join_continuation(out[carried->first], indents, later, running[k + 1])
                         : std::nullopt;
      if (j) {
        carried->second = *j;
        out.insert(out.end(), std::make_move_iterator(earlier.begin()), std::make_move_iterator(earlier.end()));
        continue;
      }
      carried.reset();
    }
    if (const auto i = last_running_text(earlier, running[k])) {
      if (const auto j = join_continuation(earlier[*i], indents, later, running[k + 1])) {
        carried = {{out.size() + *i, *j}};
        out.insert(out.end(), std::make_move_iterator(earlier.begin()), std::make_move_iterator(earlier.end()));
        continue;
      }
    }
    std::optional<std::size_t> i, j;
    // Running headers, footers and page numbers are no part of the text that runs on.
    for (std::size_t at = earlier.size(), seen = 0; at-- > 0 && seen < 3;) {
      if (running[k][at]) continue;
      ++seen;
      if (check_candidate(earlier[at], 1)) {
        i = at;
        break;
      }
    }
    for (std::size_t at = 0, seen = 0; at < later.size() && seen < 5; ++at) {
      if (running[k + 1][at]) continue;
      ++seen;
      if (check_candidate(later[at], 2)) {
        j = at;
        break;
      }
    }
    if (i && j) {
      auto joined = splice.pdf_block_splice({earlier[*i], later[*j]}, true);
      if (joined.size() == 1) {
        earlier[*i] = std::move(joined.front());
        later.erase(later.begin() + static_cast<std::ptrdiff_t>(*j));
        running[k + 1].erase(running[k + 1].begin() + static_cast<std::ptrdiff_t>(*j));
      }
    }
    out.insert(out.end(), std::make_move_iterator(earlier.begin()), std::make_move_iterator(earlier.end()));
  }
  if (!merged.empty())
    out.insert(out.end(), std::make_move_iterator(merged.back().begin()), std::make_move_iterator(merged.back().end()));
  if (out.size() >= 2) out = place_captions(std::move(out));
  context.paragraphs = std::move(out);
  return {};
}

}  // namespace lexavo::stages
