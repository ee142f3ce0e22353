#pragma once
// arXiv's query API as one source of the multi-source recommender: the Atom feed of a
// search read into papers, one per entry.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "search/scholar_search/citation_graph.hpp"
#include "search/scholar_search/request.hpp"

namespace search::scholar_search::arxiv_search {

// Every text trimmed at both ends.
struct ArxivPaper {
  std::string title;
  std::vector<std::string> authors;
  std::optional<std::string> published;
  std::optional<std::string> updated;
  std::string arxiv_id;  // last "/"-separated segment of the entry's id
  std::string paper_id;  // the same
  std::optional<std::string> summary;
  std::optional<std::string> id;  // the abstract page's address
  std::optional<std::string> pdf_url;
  std::vector<std::string> categories;
  double score = 0.0;
};

// One paper per closed entry, in feed order; "XML parsing error: ..." for a malformed
// feed, or the reason an entity was refused; "arXiv API error: ..." with the service's
// message for its error entry.
Result<std::vector<ArxivPaper>> parse_arxiv_response(std::string_view feed);

class ArxivRecommender {
 public:
  static Result<ArxivRecommender> create(RecommenderSettings settings = {});

  boost::asio::awaitable<Result<std::vector<ArxivPaper>>> search_paper(std::string query, std::uint64_t start,
                                                                       std::uint64_t max_results);
  const CitationGraph<ArxivPaper>& citation_graph() const { return graph_; }

 private:
  ArxivRecommender(std::string base_url, RecommenderSettings settings)
      : base_url_(std::move(base_url)), settings_(std::move(settings)) {}
  std::string base_url_;
  RecommenderSettings settings_;
  CitationGraph<ArxivPaper> graph_;
};

}  // namespace search::scholar_search::arxiv_search
