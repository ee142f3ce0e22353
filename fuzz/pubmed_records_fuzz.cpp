// The efetch document reader: any bytes give a set of articles or an error, and the text
// of every title and abstract section has one blank between its words and none at its
// ends, whatever white space and markup the document puts there.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

#include "search/scholar/pubmed_records.hpp"

namespace {

namespace pubmed = search::scholar::engine::pubmed;

void check_blanks(const pubmed::MixedText& pieces) {
  const std::string text = pubmed::plain_text(pieces);
  if (text.starts_with(' ') || text.ends_with(' ') || text.find("  ") != std::string::npos ||
      text.find_first_of("\t\r\n") != std::string::npos)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    spdlog::set_level(spdlog::level::off);  // a warning per skipped article would drown the run
    return true;
  }();
  (void)quiet;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto set = pubmed::read_pubmed_article_set(text);
  if (!set) return 0;
  for (const auto& article : set->articles) {
    const auto& a = article.medline_citation.article;
    check_blanks(a.article_title.pieces);
    if (a.abstract)
      for (const auto& section : a.abstract->abstract_texts) check_blanks(section.pieces);
  }
  return 0;
}
