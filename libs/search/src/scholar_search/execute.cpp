// The scholarly step of a search: one multi-source recommender per query, all queries at once.
#include <fmt/format.h>
#include <boost/asio/this_coro.hpp>

#include "../started_task.hpp"
#include "conf/config.hpp"
#include "search/kb_search/types.hpp"
#include "search/scholar_search/hybrid.hpp"
#include "search/search.hpp"
#include "tracing/tracing.hpp"

namespace search {

namespace {

constexpr const char* kTarget = "search";
constexpr std::uint64_t kDefaultLimit = 20;

using scholar_search::HybridScholarRecommender;
using Papers = Result<std::vector<scholar_search::Paper>>;

Result<HybridScholarRecommender> new_recommender() {
  std::optional<std::string> key = conf::config()->serpapi_key;
  return HybridScholarRecommender::create(std::move(key));
}

boost::asio::awaitable<Papers> search_task(std::string query, HybridScholarRecommender recommender,
                                           std::uint64_t offset, std::uint64_t limit) {
  TRACE_DEBUG(kTarget, "Executing search task for query: '{}'", query);
  auto papers = co_await recommender.search_paper(query, offset, limit);
  TRACE_DEBUG(kTarget, "Search task completed for query: '{}'", query);
  co_return papers;
}

std::string optional_count(const std::optional<std::uint64_t>& n) {
  return n ? "Some(" + std::to_string(*n) + ")" : "None";
}

}  // namespace

boost::asio::awaitable<Result<Search>> scholar_search_execute(Search search) {
  TRACE_INFO(kTarget, "Starting scholar search execution for query: '{}'", search.original_query);
  TRACE_DEBUG(kTarget, "Scholar search parameters - offset: {}, limit: {}", optional_count(search.offset),
              optional_count(search.limit));
  TRACE_DEBUG(kTarget,
              "Initializing HybridScholarRecommender with Semantic Scholar as primary and SERP API as fallback");
  auto first = new_recommender();
  if (!first) co_return tl::unexpected(std::move(first.error()));
  TRACE_INFO(kTarget, "HybridScholarRecommender successfully initialized");
  const std::uint64_t offset = search.offset.value_or(0);
  const std::uint64_t limit = search.limit.value_or(kDefaultLimit);
  std::vector<scholar_search::Paper> collected;
  if (!search.queries.empty()) {
    TRACE_INFO(kTarget, "Executing concurrent search for {} queries", search.queries.size());
    TRACE_DEBUG(kTarget, "Query list: {}", kb_search::debug_texts(search.queries));
    std::vector<boost::asio::awaitable<Papers>> searches;
    for (std::size_t i = 0; i < search.queries.size(); ++i) {
      const auto& query = search.queries[i];
      TRACE_DEBUG(kTarget, "Preparing search task {} for query: '{}'", i + 1, query);
      auto recommender = new_recommender();
      if (!recommender) co_return tl::unexpected(std::move(recommender.error()));
      TRACE_DEBUG(kTarget, "Task {} parameters - query: '{}', offset: {}, limit: {}", i + 1, query, offset, limit);
      searches.push_back(search_task(query, std::move(*recommender), offset, limit));
    }
    TRACE_INFO(kTarget, "All {} search tasks spawned, waiting for completion", searches.size());
    auto tasks = co_await detail::settle_all(std::move(searches));
    std::int32_t successful = 0;
    std::int32_t failed = 0;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      TRACE_DEBUG(kTarget, "Awaiting completion of task {}", i + 1);
      auto& settled = tasks[i];
      if (!settled.value) {
        ++failed;
        TRACE_ERROR(kTarget, "Scholar search task {} panicked: {}", i + 1, settled.ended);
        continue;
      }
      auto& papers = *settled.value;
      if (!papers && papers.error().fault == Fault::Setting) co_return tl::unexpected(std::move(papers.error()));
      if (!papers) {
        ++failed;
        TRACE_WARN(kTarget, "Scholar search task {} failed with error: {}", i + 1, papers.error().text());
      } else {
        ++successful;
        TRACE_DEBUG(kTarget, "Task {} succeeded with {} papers", i + 1, papers->size());
        collected.reserve(collected.size() + papers->size());
        std::move(papers->begin(), papers->end(), std::back_inserter(collected));
      }
    }
    TRACE_INFO(kTarget, "Concurrent search completed - successful: {}, failed: {}, total papers: {}", successful,
               failed, collected.size());
  } else if (search.original_query.empty()) {
    TRACE_WARN(kTarget, "No queries provided for scholar search - returning empty results");
  } else {
    TRACE_INFO(kTarget, "Executing single search for original query: '{}'", search.original_query);
    TRACE_DEBUG(kTarget, "Single search parameters - offset: {}, limit: {}", offset, limit);
    std::string query = search.original_query;
    auto papers = co_await first->search_paper(std::move(query), offset, limit);
    if (!papers) co_return tl::unexpected(std::move(papers.error()));
    TRACE_INFO(kTarget, "Single search completed with {} papers found", papers->size());
    collected = std::move(*papers);
  }
  search.scholar_results = std::move(collected);
  const auto n = search.scholar_results.size();
  TRACE_INFO(kTarget, "Scholar search execution completed successfully with {} total results", n);
  if (n > 0) {
    double sum = 0;
    for (const auto& p : search.scholar_results) sum += static_cast<double>(p.citations);
    TRACE_DEBUG(kTarget, "Result statistics - total papers: {}, average citations: {:.2f}", n,
                sum / static_cast<double>(n));
  }
  co_return search;
}

}  // namespace search
