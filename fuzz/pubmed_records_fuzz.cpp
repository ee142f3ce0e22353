// The efetch document reader: any bytes give a set of articles or an error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <spdlog/spdlog.h>

#include "search/scholar/pubmed_records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    spdlog::set_level(spdlog::level::off);  // a warning per skipped article would drown the run
    return true;
  }();
  (void)quiet;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto set = search::scholar::engine::pubmed::read_pubmed_article_set(text);
  if (set)
    for (const auto& article : set->articles)
      (void)search::scholar::engine::pubmed::plain_text(article.medline_citation.article.article_title.pieces);
  return 0;
}
