#pragma once
// In-text citations of a PDF found through its internal links: the characters under
// every link to a named destination "cite…", neighbouring links of one citation
// joined, author-year citations split into one text per cited paper.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "lexavo/pdf/mupdf_wrapper.hpp"
#include "utils/regex.hpp"

namespace lexavo {

struct CharInfo {
  std::string text;
  pdf::Rect rect{};
  std::uint64_t index = 0;  // document-wide position
  std::int32_t page_no = 0;
  bool line_start = false;
  bool line_end = false;
};

struct TextBlock {
  std::string text;
  std::string uri;
  pdf::Rect rect{};
  std::uint64_t start_index = 0;
  std::uint64_t end_index = 0;
  std::int32_t page_no = 0;
  std::int32_t dest_page_no = 0;
  bool line_start = false;
  bool line_end = false;
};

struct AuthorPaperInfo {
  std::vector<TextBlock> text_blocks;
  std::string text;
  std::size_t year_block_index = 0;
};

struct CitationLayer {
  std::string text;
  std::vector<TextBlock> text_blocks;
  std::string uri;
  std::int32_t dest_page_no = 0;
};

// A page's characters in order: spacing diacritics before an ASCII letter are joined
// with it as a combining mark; `first_index` numbers them.
std::vector<CharInfo> page_characters(const pdf::TextLines& lines, std::int32_t page_no, std::uint64_t first_index);
// Whether a character lies under a link: strict overlap on both axes covering at least
// 0.6 of the character's box.
bool under_link(const pdf::Rect& link, const pdf::Rect& character);

class CitationLayerCollector {
 public:
  // `author_paper_citation_regex` (may be null) decides whether the characters between
  // two links belong to one citation.
  CitationLayerCollector(const pdf::WrappedPdfDocument& document,
                         const utils::regex::Regex* author_paper_citation_regex)
      : document_(document), author_regex_(author_paper_citation_regex) {}

  // The citation layers of the whole document, or the first page-load or link error.
  tl::expected<std::vector<CitationLayer>, std::string> collect_citation_layers() const;

  // Appends the layer of one paper text of a group (none when `block_index` is past it).
  static void create_citation_layer_for_paper_sequence(const std::vector<TextBlock>& text_blocks,
                                                       std::string_view paper_text, std::size_t block_index,
                                                       bool is_first, std::vector<CitationLayer>& layers);

  // The layers of sorted blocks over the document's characters.
  std::vector<CitationLayer> layers_of(std::vector<TextBlock> blocks, const std::vector<CharInfo>& characters) const;

 private:
  const pdf::WrappedPdfDocument& document_;
  const utils::regex::Regex* author_regex_;
};

}  // namespace lexavo
