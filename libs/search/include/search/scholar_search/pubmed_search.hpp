#pragma once
// PubMed through NCBI's E-utilities as one source of the multi-source recommender: an
// esearch for the PMIDs of a query, then an efetch of their records, read by the one
// reader of efetch documents into light article records.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "search/scholar_search/citation_graph.hpp"
#include "search/scholar_search/request.hpp"

namespace search::scholar_search::pubmed_search {

struct Author {
  std::optional<std::string> last_name;
  std::optional<std::string> fore_name;
};

struct Journal {
  std::optional<std::string> title;
  std::optional<std::string> year;  // decimal
};

struct ElectronicLocation {
  std::optional<std::string> id_type;
  std::optional<std::string> value;
};

struct Article {
  std::optional<std::string> article_title;
  std::optional<std::vector<std::string>> abstract_texts;  // the non-empty sections
  std::optional<std::vector<Author>> author_list;          // present only with at least one author
  std::optional<Journal> journal;
  std::vector<ElectronicLocation> electronic_locations;
};

struct PubmedArticle {
  std::optional<std::string> pmid;
  Article article;
};

// One record per readable article of the efetch document, in document order; never fails
// (a document that cannot be read gives none, with a warning). Titles and abstract
// sections are their plain text, names whole and trimmed, the year the publication's.
std::vector<PubmedArticle> parse_xml_response(std::string_view xml);

// Present names, fore name first, joined by a blank; "Unknown Author" when neither is present.
std::string display_name(const Author& author);

struct PubMedPaper {
  std::string title;
  std::vector<std::string> authors;
  std::string pmid;
  std::optional<std::string> abstract_text;
  std::optional<std::string> url;
  std::optional<std::string> doi;
  std::optional<std::string> journal;
  std::optional<std::int32_t> year;
  std::int32_t citations = 0;
  double score = 0.0;
};

// The PMIDs of an esearch answer ("esearchresult" with "idlist", "count", "retmax" and
// "retstart"); the error names the missing, repeated or ill-typed field, or is the
// service's own message ("esearch error: ...") when it refused the term.
Result<std::vector<std::string>> read_esearch_ids(std::string_view body);

// The paper of one extracted article.
PubMedPaper to_paper(PubmedArticle article);

class PubMedRecommender {
 public:
  static Result<PubMedRecommender> create(RecommenderSettings settings = {});

  boost::asio::awaitable<Result<std::vector<PubMedPaper>>> search_paper(std::string query, std::uint64_t offset,
                                                                        std::uint64_t limit);
  const CitationGraph<PubMedPaper>& citation_graph() const { return graph_; }

 private:
  PubMedRecommender(std::string base_url, RecommenderSettings settings)
      : base_url_(std::move(base_url)), settings_(std::move(settings)) {}
  std::string base_url_;
  RecommenderSettings settings_;
  CitationGraph<PubMedPaper> graph_;
};

// The PubMed page of an article.
inline constexpr const char* kPubMedPagePrefix = "https://pubmed.ncbi.nlm.nih.gov/";

}  // namespace search::scholar_search::pubmed_search
