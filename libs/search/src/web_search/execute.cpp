// The web step of a search: the fan-out over its queries.
#include <boost/asio/this_coro.hpp>

#include "../started_task.hpp"
#include "search/kb_search/types.hpp"
#include "search/search.hpp"
#include "search/web_search/jina.hpp"
#include "tracing/tracing.hpp"

namespace search {

namespace {

constexpr const char* kTarget = "search";
// Used only when search.limit is unset. An explicit 0 goes through, and JinaApi::search then asks
// for 10.
constexpr std::uint64_t kDefaultLimit = 20;

using Hits = Result<std::vector<WebSearchResult>>;

}  // namespace

// Takes the search by value, replaces its web_results and hands it back. queries take precedence,
// original_query is used only when there are none, and with neither the results are cleared. The
// two paths treat failure differently: a failed query of the fan-out is logged and costs only its
// own results, so the call succeeds even if all of them fail, while a failure of the single search
// is returned as the error.
boost::asio::awaitable<Result<Search>> web_search_execute(Search search) {
  TRACE_INFO(kTarget, "Starting web search execution for query: {}", search.original_query);
  // Low 32 bits, as the service's paging takes them.
  const auto limit = static_cast<std::uint32_t>(search.limit.value_or(kDefaultLimit));
  const auto offset = static_cast<std::uint32_t>(search.offset.value_or(0));
  if (!search.queries.empty()) {
    TRACE_INFO(kTarget, "Executing concurrent web search for {} queries", search.queries.size());
    TRACE_DEBUG(kTarget, "Query list: {}", kb_search::debug_texts(search.queries));
    // These awaitables are lazy: creating one runs nothing until settle_all takes them over.
    // web_search_task takes its query by value, so each holds its own copy.
    std::vector<boost::asio::awaitable<Hits>> searches;
    searches.reserve(search.queries.size());
    for (std::size_t i = 0; i < search.queries.size(); ++i) {
      const auto& query = search.queries[i];
      TRACE_DEBUG(kTarget, "Preparing web search task {} for query: '{}'", i + 1, query);
      TRACE_DEBUG(kTarget, "Task {} parameters - query: '{}', offset: {}, limit: {}", i + 1, query, offset, limit);
      searches.push_back(web_search::jina::web_search_task(query, limit, offset));
    }
    TRACE_INFO(kTarget, "All {} web search tasks spawned, waiting for completion", searches.size());
    auto tasks = co_await detail::settle_all(std::move(searches));
    std::vector<WebSearchResult> merged;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      auto& settled = tasks[i];
      // There are two levels of failure: no value means the task ended without a result, and a
      // value can still be a Result that holds an error.
      if (!settled.value) {
        TRACE_ERROR(kTarget, "Task {} panicked: {}", i + 1, settled.ended);
        continue;
      }
      auto& hits = *settled.value;
      if (!hits) {
        TRACE_WARN(kTarget, "Task {} failed with error: {}", i + 1, hits.error().text());
      } else {
        TRACE_DEBUG(kTarget, "Task {} completed successfully with {} results", i + 1, hits->size());
        // Results are appended task by task, so those of one query stay together; equal hits from
        // different queries are all kept.
        merged.reserve(merged.size() + hits->size());
        std::move(hits->begin(), hits->end(), std::back_inserter(merged));
      }
    }
    TRACE_INFO(kTarget, "Concurrent web search completed with {} total results", merged.size());
    search.web_results = std::move(merged);
  } else if (!search.original_query.empty()) {
    TRACE_INFO(kTarget, "Executing single web search for original query: '{}'", search.original_query);
    auto api = web_search::jina::JinaApi<web_search::jina::JinaJson>::create();
    if (!api) co_return tl::unexpected(std::move(api.error()));
    // Copied, as search goes back to the caller with original_query intact.
    std::string query = search.original_query;
    auto hits = co_await api->run_search(std::move(query), limit, offset);
    if (!hits) co_return tl::unexpected(std::move(hits.error()));
    search.web_results = std::move(*hits);
  } else {
    search.web_results.clear();
  }
  TRACE_INFO(kTarget, "Web search execution completed with {} results", search.web_results.size());
  co_return search;
}

}  // namespace search
