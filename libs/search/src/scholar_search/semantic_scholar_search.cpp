/*
 * Sets up the recommender with its base address and headers; no request is sent here. The
 * User-Agent header is included with or without a key, the key header only when a key is given.
 */
#include "search/scholar_search/semantic_scholar_search.hpp"

#include "../outside_http.hpp"
#include "conf/service_urls.hpp"
#include "tracing/tracing.hpp"

namespace search::scholar_search::semantic_scholar_search {

Result<SemanticScholarRecommender> SemanticScholarRecommender::create(std::optional<std::string> api_key) {
  TRACE_INFO("search::scholar_search::semantic_scholar_search", "Initializing SemanticScholarRecommender");
  const auto urls = conf::service_urls();
  Params headers{{"User-Agent", "Dunmarsh/1.0 (mailto:" + urls.semantic_scholar_contact + ")"}};
  if (api_key) {
    // A line break would end the header early, so an unfit key is refused here rather than at the
    // first search.
    if (!outside::valid_header_value(*api_key))
      return tl::unexpected(general_error(
          "failed to parse header value: set SEMANTIC_SCHOLAR_API_KEY to the key alone, without a line break"));
    headers.emplace_back("x-api-key", std::move(*api_key));
  }
  return SemanticScholarRecommender(urls.semantic_scholar, std::move(headers));
}

}  // namespace search::scholar_search::semantic_scholar_search
