/*
 * Turns the citation links of a PDF into citation layers, one per cited paper where authors and
 * years can be told apart. Page by page, the characters lying under each citation link become a
 * text block, and the page's characters join one document-wide sequence. Blocks that follow each
 * other in that sequence are then grouped into one citation, and the group's text is split into
 * its author part and its years. Grouping reads the text between two blocks by character index, so
 * a character's index must equal its position in the sequence, across pages too.
 */
#include "lexavo/citation_layer.hpp"

#include <algorithm>
#include <unordered_map>

#include "stages/fixed_pattern.hpp"
#include "tracing/tracing.hpp"
#include "utils/utf8.hpp"

namespace lexavo {
namespace {

constexpr std::string_view kTarget = "lexavo::citation_layer";

// Anchored at both ends, so one character outside the class, such as a slash, rejects a link's
// whole text, and an empty text never matches.
LEXAVO_FIXED_PATTERN(CITATION_SEGMENT_REGEX, R"(^[\w&\-\[\]\.,;\(\)\s⁰¹²³⁴⁵⁶⁷⁸⁹]+$)")
LEXAVO_FIXED_PATTERN(CITATION_URL_REGEX, R"(^#nameddest=cite.*$)")
LEXAVO_FIXED_PATTERN(AUTHOR_SEQ_REGEX, R"((?P<author_seq>[A-Z]([\w\s\.&,\(])+)\s*(\d{4})+)")
LEXAVO_FIXED_PATTERN(YEAR_PAPERS_REGEX, R"((\s*\d{4}(?:[a-z](?:;[a-z])*)?(?:\s?;?\s?pp\.\s?\d{1,3}(?:-\d{1,3})?)?))")
LEXAVO_FIXED_PATTERN(YEAR_EXTRACT_REGEX, R"((?P<year>\d{4})[a-z]?)")

// Spacing diacritics and the combining marks they become before a letter.
const std::unordered_map<char32_t, char32_t>& diacritics() {
  // Built on the first call and shared by later ones, so the returned reference stays valid
  // between calls.
  static const std::unordered_map<char32_t, char32_t> table = {
      {U'\u00A8', U'\u0308'}, {U'\u00B4', U'\u0301'}, {U'\u0060', U'\u0300'},
      {U'\u005E', U'\u0302'}, {U'\u007E', U'\u0303'}, {U'\u00B8', U'\u0327'},
      {U'\u00AF', U'\u0304'}, {U'\u02D8', U'\u0306'}, {U'\u02C7', U'\u030C'}};
  return table;
}

// Negative codes, surrogates and values past U+10FFFF are no Unicode scalar values and have no
// valid UTF-8 form, so they must be sifted out before the conversion.
bool is_scalar(std::int32_t c) { return c >= 0 && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }
bool is_ascii_letter(std::int32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string utf8_of(std::u32string_view s) { return utils::utf8::from_u32(s); }

}  // namespace

// Measures how much of the character the link covers, not the reverse, since a link is usually far
// larger than one character. A 10 by 10 character covered over 7 of its width and its full height
// gives 0.7 and counts; covered over 5 it gives 0.5 and does not.
bool under_link(const pdf::Rect& link, const pdf::Rect& c) {
  // Without this test, two boxes apart on both axes would give a negative width and a negative
  // height, whose product is positive and could pass as an overlap.
  if (!(link[0] < c[2] && c[0] < link[2] && link[1] < c[3] && c[1] < link[3])) return false;
  const float w = std::min(link[2], c[2]) - std::max(link[0], c[0]);
  const float h = std::min(link[3], c[3]) - std::max(link[1], c[1]);
  const float ratio = (w * h) / ((c[2] - c[0]) * (c[3] - c[1]));
  return ratio >= 0.6F;  // NaN (a character without area) never qualifies
}

// Flattens a page's lines into characters numbered on from `first_index`. The caller passes the
// size of the sequence so far, which keeps index and position equal once the result is appended.
std::vector<CharInfo> page_characters(const pdf::TextLines& lines, std::int32_t page_no, std::uint64_t first_index) {
  std::vector<CharInfo> out;
  std::uint64_t index = first_index;
  for (const auto& line : lines) {
    bool first = true;
    for (std::size_t k = 0; k < line.size(); ++k) {
      const auto& ch = line[k];
      // Skipped before an index is taken, so the numbering has no holes, and `first` stays set for
      // the first character that is kept.
      if (!is_scalar(ch.code)) continue;
      CharInfo info;
      info.rect = ch.rect;
      std::u32string text(1, static_cast<char32_t>(ch.code));
      const auto mark = diacritics().find(static_cast<char32_t>(ch.code));
      if (mark != diacritics().end() && k + 1 < line.size() && is_ascii_letter(line[k + 1].code)) {
        // The letter goes first because a combining mark follows its base in Unicode: a spacing
        // acute before "e" becomes "e" and U+0301. The pair is one entry with one index, and its
        // box is that of the mark.
        text = {static_cast<char32_t>(line[k + 1].code), mark->second};
        ++k;  // the letter is taken with its mark
      }
      info.text = utf8_of(text);
      info.index = index++;
      info.page_no = page_no;
      info.line_start = first;
      // Tested after the letter may have been taken, so a mark and letter closing the line still
      // count as its end.
      info.line_end = k + 1 >= line.size();
      first = false;
      out.push_back(std::move(info));
    }
  }
  return out;
}

void CitationLayerCollector::create_citation_layer_for_paper_sequence(const std::vector<TextBlock>& blocks,
                                                                      std::string_view paper_text,
                                                                      std::size_t block_index, bool is_first,
                                                                      std::vector<CitationLayer>& layers) {
  // The index runs past the end when a group holds more papers than blocks from its year block on,
  // or no block with a year; such a paper is logged and gets no layer.
  if (block_index >= blocks.size()) {
    TRACE_ERROR(kTarget, "Failed to find text block for paper text: {}", paper_text);
    return;
  }
  CitationLayer layer;
  layer.text = std::string(paper_text);
  // The first paper also takes the blocks before its year, where the author names stand; later
  // papers take their own block alone.
  if (is_first) {
    layer.text_blocks.assign(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(block_index) + 1);
  } else {
    layer.text_blocks = {blocks[block_index]};
  }
  layer.uri = blocks[block_index].uri;
  layer.dest_page_no = blocks[block_index].dest_page_no;
  layers.push_back(std::move(layer));
}

std::vector<CitationLayer> CitationLayerCollector::layers_of(std::vector<TextBlock> blocks,
                                                             const std::vector<CharInfo>& characters) const {
  // Links need not come in reading order, while the grouping below compares a block with just the
  // one before it and so needs ascending starts.
  std::stable_sort(blocks.begin(), blocks.end(),
                   [](const TextBlock& a, const TextBlock& b) { return a.start_index < b.start_index; });
  std::vector<AuthorPaperInfo> groups;
  for (std::size_t at = 0; at < blocks.size();) {
    AuthorPaperInfo group{{blocks[at]}, blocks[at].text, 0};
    std::size_t next = at + 1;
    for (; next < blocks.size(); ++next) {
      const auto& prev = group.text_blocks.back();
      const auto& cand = blocks[next];
      // Directly adjacent (one block ends at 11, the next starts at 12) or wrapped from a line's
      // end to a line's start: no text between them has to be checked.
      if (cand.start_index == prev.end_index + 1 || (prev.line_end && cand.line_start)) {
        group.text += cand.text;
      } else if (cand.start_index <= prev.end_index) {
        // A block that overlaps the one before it, as two links over the same characters do, opens
        // a new group instead of repeating the text.
        break;
      } else {
        if (!author_regex_) break;
        std::string gap;
        for (std::uint64_t i = prev.end_index + 1; i < cand.start_index && i < characters.size(); ++i)
          gap += characters[i].text;
        // Unlinked text between two links is bridged only when the author pattern accepts it
        // together with both neighbours; without a pattern, any gap ends the group.
        if (!author_regex_->is_match(prev.text + gap + cand.text)) break;
        group.text += gap + cand.text;
      }
      group.text_blocks.push_back(cand);
    }
    // One past the last block stands for "no block holds a year".
    group.year_block_index = group.text_blocks.size();
    for (std::size_t k = 0; k < group.text_blocks.size(); ++k)
      if (YEAR_EXTRACT_REGEX().is_match(group.text_blocks[k].text)) {
        group.year_block_index = k;
        break;
      }
    groups.push_back(std::move(group));
    // `next` is at least `at + 1`, so the loop moves on even when a group has a single block.
    at = next;
  }

  std::vector<CitationLayer> layers;
  for (const auto& group : groups) {
    auto author = AUTHOR_SEQ_REGEX().first(group.text);
    // Without an author and year to split on, the whole group becomes one layer with its first
    // block's target.
    if (!author) {
      const auto& first = group.text_blocks.front();
      layers.push_back({group.text, group.text_blocks, first.uri, first.dest_page_no});
      continue;
    }
    // Keeps its trailing separator: "Smith et al., 2019a;b" gives "Smith et al., " and leaves
    // "2019a;b" as the rest.
    const std::string author_seq(*author->group(*AUTHOR_SEQ_REGEX().group_index("author_seq")));
    std::string rest = group.text;
    for (auto pos = rest.find(author_seq); !author_seq.empty() && pos != std::string::npos;
         pos = rest.find(author_seq, pos))
      rest.erase(pos, author_seq.size());
    // Papers are paired with blocks by counting: the first takes the year block, and each later
    // one the block after it.
    std::size_t k = group.year_block_index;
    bool first = true;
    for (const auto& m : YEAR_PAPERS_REGEX().find_all(rest)) {
      const std::string p(*m.group(0));
      if (p.find(';') == std::string::npos) {
        create_citation_layer_for_paper_sequence(group.text_blocks, author_seq + p, k, first, layers);
        ++k;
        first = false;
        continue;
      }
      std::vector<std::string> parts;
      for (std::size_t start = 0;;) {
        const auto semi = p.find(';', start);
        parts.push_back(p.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
        if (semi == std::string::npos) break;
        start = semi + 1;
      }
      auto year = YEAR_EXTRACT_REGEX().first(parts.front());
      if (!year) {
        TRACE_ERROR(kTarget, "Failed to extract year from paper sequence: {}", p);
        continue;
      }
      const std::string y(*year->group(*YEAR_EXTRACT_REGEX().group_index("year")));
      for (std::size_t q = 0; q < parts.size(); ++q) {
        // Later parts lack the year, so it is put back: "2019a;b" splits into "2019a" and "b", and
        // the second paper's text ends in "2019b".
        const std::string paper = q == 0 ? author_seq + parts[q] : author_seq + " " + y + parts[q];
        create_citation_layer_for_paper_sequence(group.text_blocks, paper, k, first && q == 0, layers);
        ++k;
      }
      first = false;
    }
  }
  return layers;
}

// A page that fails to load, or whose links fail, ends the collection with that error; one whose
// text cannot be read is logged and passed over, adding no characters.
tl::expected<std::vector<CitationLayer>, std::string> CitationLayerCollector::collect_citation_layers() const {
  TRACE_INFO(kTarget, "Collecting citation from document");
  auto count = document_.page_count();
  if (!count) return tl::make_unexpected(count.error());
  std::vector<CharInfo> characters;
  std::vector<TextBlock> blocks;
  for (std::int32_t i = 0; i < *count; ++i) {
    auto page = document_.load_page(i);
    if (!page) {
      TRACE_ERROR(kTarget, "Error loading page: {}, page_no: {}", page.error(), i);
      return tl::make_unexpected(page.error());
    }
    auto links = page->links();
    if (!links) {
      TRACE_ERROR(kTarget, "Error getting links: {}", links.error());
      return tl::make_unexpected(links.error());
    }
    // A page without citation links holds no citation: its characters are not read. It
    // stands in the character sequence as one mark that no author list contains, as its
    // text would, between the citations before and after it.
    const bool cited = std::any_of(links->begin(), links->end(),
                                   [](const auto& link) { return CITATION_URL_REGEX().is_match(link.uri); });
    if (!cited) {
      CharInfo mark;
      mark.text = "|";
      mark.index = characters.size();
      mark.page_no = i;
      mark.line_start = mark.line_end = true;
      characters.push_back(std::move(mark));
      continue;
    }
    auto text = page->to_text_page(0);
    if (!text) {
      TRACE_ERROR(kTarget, "Error converting page to text page: {}", text.error());
      continue;
    }
    // `under` below points into this vector, so its characters are moved to the document's
    // sequence only after the last link is done.
    auto chars = page_characters(*text, i, characters.size());
    std::size_t page_blocks = 0;
    for (const auto& link : *links) {
      if (!CITATION_URL_REGEX().is_match(link.uri)) continue;
      std::vector<const CharInfo*> under;
      for (const auto& c : chars)
        if (under_link(link.rect, c.rect)) under.push_back(&c);
      if (under.empty()) continue;
      TextBlock block;
      float y0 = 0, y1 = 0;
      for (const auto* c : under) {
        block.text += c->text;
        y0 += c->rect[1];
        y1 += c->rect[3];
      }
      if (!CITATION_SEGMENT_REGEX().is_match(block.text)) continue;
      const auto n = static_cast<float>(under.size());
      // Left and right come from the link, top and bottom from the mean of its characters: tops at
      // 100 and 104 give 102.
      block.rect = {link.rect[0], y0 / n, link.rect[2], y1 / n};
      // Keeps words apart when the next line's block is appended directly; added after the segment
      // test, it has no part in that.
      if (under.back()->line_end) block.text += ' ';
      block.uri = link.uri;
      block.start_index = under.front()->index;
      block.end_index = under.back()->index;
      block.page_no = under.back()->page_no;
      block.dest_page_no = link.destination ? link.destination->page : 0;
      block.line_start = under.front()->line_start;
      block.line_end = under.back()->line_end;
      blocks.push_back(std::move(block));
      ++page_blocks;
    }
    TRACE_TRACE(kTarget, "collect {} text blocks", page_blocks);
    // Appended even when no link gave a block, since later gaps may span this text and the next
    // page numbers on from the new size.
    characters.insert(characters.end(), std::make_move_iterator(chars.begin()), std::make_move_iterator(chars.end()));
  }
  auto layers = layers_of(std::move(blocks), characters);
  TRACE_INFO(kTarget, "collected {} citation layers", layers.size());
  return layers;
}

}  // namespace lexavo
