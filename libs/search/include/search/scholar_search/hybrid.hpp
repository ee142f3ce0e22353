#pragma once
// One scholarly query answered from several sources at once: PubMed, arXiv and Google
// Scholar through SerpAPI (only with a key), within one deadline for all of them; one
// paper kept per title, best score first.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "search/scholar_search/arxiv_search.hpp"
#include "search/scholar_search/paper.hpp"
#include "search/scholar_search/pubmed_search.hpp"
#include "search/scholar_search/serp_search.hpp"

namespace search::scholar_search {

class HybridScholarRecommender {
 public:
  // Without a key the SerpAPI source is left out; an empty key still builds it.
  static Result<HybridScholarRecommender> create(std::optional<std::string> serpapi_key,
                                                 RecommenderSettings settings = {});

  // A failing source costs only its papers; a source still asking at the deadline is
  // stopped and fails. When every source fails the error names each with its cause.
  boost::asio::awaitable<Result<std::vector<Paper>>> search_paper(std::string query, std::uint64_t offset,
                                                                  std::uint64_t limit);

  // One paper per title (trimmed, fully lower-cased); a higher score wins, near-equal
  // scores are settled by the sources; sorted by score, highest first.
  static std::vector<Paper> deduplicate_papers(std::vector<Paper> papers);

 private:
  HybridScholarRecommender(std::optional<serp_search::ScholarRecommender> serp, pubmed_search::PubMedRecommender pubmed,
                           arxiv_search::ArxivRecommender arxiv, std::chrono::milliseconds deadline)
      : serp_recommender_(std::move(serp)),
        pubmed_recommender_(std::move(pubmed)),
        arxiv_recommender_(std::move(arxiv)),
        deadline_(deadline) {}
  std::optional<serp_search::ScholarRecommender> serp_recommender_;
  pubmed_search::PubMedRecommender pubmed_recommender_;
  arxiv_search::ArxivRecommender arxiv_recommender_;
  std::chrono::milliseconds deadline_;
};

}  // namespace search::scholar_search
