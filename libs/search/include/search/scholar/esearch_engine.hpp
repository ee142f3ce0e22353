#pragma once
// The PubMed engine: an esearch for one page of PMIDs, then one efetch of their full
// records (the PubmedArticleSet document), each article made into one paper.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search/scholar/engine.hpp"

namespace search::scholar::engine {

// What the conversion reads of one PubmedArticle.
struct PubmedRecord {
  std::string title;  // mixed text: every text run trimmed, runs joined without separators
  struct Author {
    std::string fore_name, last_name, collective_name;
  };
  std::vector<Author> authors;
  std::optional<std::string> article_date_year;
  std::optional<std::string> pub_date_year;
  std::optional<std::string> medline_date;
  std::vector<std::string> abstract_texts;  // one per AbstractText
  struct ArticleId {
    std::string id_type;
    std::optional<std::string> text;
  };
  std::vector<ArticleId> article_ids;
  std::vector<std::string> elocation_ids;
};

// The articles of one efetch document, in document order. An article without an
// Article element is skipped with a warning; a document that is not well-formed XML, uses
// an entity it does not define, or declares entities is refused.
tl::expected<std::vector<PubmedRecord>, std::string> read_pubmed_article_set(std::string_view xml);

// ArticleDate's year, else PubDate's Year or MedlineDate's leading year, else none.
std::optional<std::int32_t> publication_year(const PubmedRecord& record);
Paper to_paper(PubmedRecord record);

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
