#pragma once
// The Semantic Scholar source as the recommenders hold it: a client set up for the Graph
// API (contact User-Agent, optional key header) with an empty citation graph. It offers
// no search of its own; the Semantic Scholar paper engine is what asks the service.
#include <optional>
#include <string>

#include "search/error.hpp"
#include "search/scholar_search/citation_graph.hpp"
#include "search/scholar_search/request.hpp"

namespace search::scholar_search::semantic_scholar_search {

struct Paper {
  std::string title;
  std::string paper_id;
};

class SemanticScholarRecommender {
 public:
  // A key holding a control byte (tab aside) is refused; an empty key is sent as it is.
  static Result<SemanticScholarRecommender> create(std::optional<std::string> api_key);

  const std::string& base_url() const { return base_url_; }
  const Params& default_headers() const { return headers_; }

 private:
  SemanticScholarRecommender(std::string base_url, Params headers)
      : base_url_(std::move(base_url)), headers_(std::move(headers)) {}
  std::string base_url_;
  Params headers_;
  CitationGraph<Paper> graph_;
};

}  // namespace search::scholar_search::semantic_scholar_search
