#pragma once
// Google Scholar through SerpAPI's JSON search endpoint, as one source of the
// multi-source recommender (and of the agent's web search tool).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "search/scholar_search/citation_graph.hpp"
#include "search/scholar_search/request.hpp"
#include "search/web_search/types.hpp"
#include "utils/strict_json.hpp"

namespace search::scholar_search::serp_search {

struct Paper {
  std::string title;
  std::vector<std::string> authors;
  std::string paper_id;
  std::optional<std::string> abstract_text;
  std::optional<std::string> url;
  std::optional<std::string> cites_id;
  std::optional<std::int32_t> year;
  std::int32_t citations = 0;
  double score = 0.0;
};

// The papers of one answer's "organic_results", in order. An answer without them gives
// none; a result that cannot be read is skipped with a warning; an answer that is not an
// object, or whose "organic_results" is not a list, is refused.
Result<std::vector<Paper>> read_organic_results(const utils::strict_json::Value& answer);

class ScholarRecommender {
 public:
  static Result<ScholarRecommender> create(std::string api_key, RecommenderSettings settings = {});

  // `start` is the first hit wanted, `num` how many.
  boost::asio::awaitable<Result<std::vector<Paper>>> search_paper(std::string query, std::uint64_t start,
                                                                  std::uint64_t num);
  const CitationGraph<Paper>& citation_graph() const { return graph_; }

 private:
  ScholarRecommender(std::string api_key, std::string base_url, RecommenderSettings settings);
  std::string api_key_;
  std::string base_url_;
  RecommenderSettings settings_;
  CitationGraph<Paper> graph_;
};

}  // namespace search::scholar_search::serp_search

namespace search::web_search {
// A Google Scholar paper as a web hit: the first 25 characters of the abstract as the
// description, the whole abstract as content.
WebSearchResult from_serp_paper(scholar_search::serp_search::Paper paper);
}  // namespace search::web_search
