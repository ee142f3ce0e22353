#pragma once
// The PubMed engine: an esearch for one page of PMIDs, then one efetch of their full
// records (the PubmedArticleSet document), each article made into one paper.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search/scholar/engine.hpp"
#include "search/scholar/pubmed_records.hpp"

namespace search::scholar::engine {

// ArticleDate's year, else PubDate's Year or MedlineDate's leading year, else none.
std::optional<std::int32_t> publication_year(const pubmed::Article& article);
// Title, authors, year, identifiers with the first one's link, abstract and electronic
// locations of one article; a group author is named by its collective name.
Paper to_paper(pubmed::PubmedArticle article);

class ESearchEngine : public PaperEngine {
 public:
  ESearchEngine(std::string base_url, std::string db) : base_url_(std::move(base_url)), db_(std::move(db)) {}
  std::string engine_name() const override { return "esearch_pubmed"; }
  boost::asio::awaitable<Papers> search(std::string query, std::int64_t offset, std::int64_t limit) const override;

 private:
  std::string base_url_;
  std::string db_;
};

}  // namespace search::scholar::engine
