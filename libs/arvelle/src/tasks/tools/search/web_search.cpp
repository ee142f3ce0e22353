/*
 * Searches one query with Jina and SerpAPI at the same time and stores the hits as passages of the
 * turn. start merges both answers under the lock of a URL set shared with other searches, so one
 * URL is kept by one of them, and then tags the passages with the run under which the reranker
 * looks for them. A source that fails does not fail the step: its message is gathered in
 * failures_, which start fills and end reports with the closing event.
 */
#include "arvelle/tasks/tools/search/web_search.hpp"

#include <algorithm>
#include <tuple>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "arvelle/context/agent_context.hpp"
#include "conf/config.hpp"
#include "search/scholar_search/serp_search.hpp"
#include "search/web_search/jina.hpp"
#include "tracing/tracing.hpp"

namespace arvelle::tasks {

namespace asio = boost::asio;
using search::WebSearchResult;
constexpr const char* kTarget = "arvelle::tasks::tools::search::web_search";

namespace {

using Hits = search::Result<std::vector<WebSearchResult>>;

// Takes count before offset, while scholar_search takes start before num. The types are equal, so
// mixing them up would compile.
asio::awaitable<Hits> jina_search(std::string query, std::uint32_t count, std::uint32_t offset) {
  auto api = search::web_search::jina::JinaApi<search::web_search::jina::JinaHtml>::create();
  if (!api) co_return tl::unexpected(api.error());
  co_return co_await api->run_search(std::move(query), count, offset);
}

asio::awaitable<Hits> scholar_search(std::string query, std::uint32_t start, std::uint32_t num) {
  const auto key = conf::config()->serpapi_key;
  std::optional<search::scholar_search::serp_search::ScholarRecommender> recommender;
  // An absent key, an empty key and a failed create all leave recommender empty. That counts as no
  // results rather than an error, so it adds nothing to failures_.
  if (key && !key->empty())
    if (auto made = search::scholar_search::serp_search::ScholarRecommender::create(*key))
      recommender = std::move(*made);
  if (!recommender) {
    TRACE_WARN(kTarget, "SerpAPI key is missing or invalid. Scholar search results will not be available.");
    co_return std::vector<WebSearchResult>{};
  }
  auto papers = co_await recommender->search_paper(std::move(query), start, num);
  if (!papers) co_return tl::unexpected(papers.error());
  std::vector<WebSearchResult> out;
  for (auto& paper : *papers) out.push_back(search::web_search::from_serp_paper(std::move(paper)));
  co_return out;
}

std::uint32_t bounded(std::optional<std::int64_t> value, std::int64_t fallback, std::int64_t max) {
  // The clamp has to precede the cast: -1 gives 0 instead of wrapping around, and the maxima used
  // in start fit into 32 bits.
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value.value_or(fallback), 0, max));
}

}  // namespace

WebSearchTool::WebSearchTool(std::int32_t id, std::string query, ToolExtra extra, SharedSeenSet seen_urls)
    : ToolTask(std::move(extra)), id_(id), query_(std::move(query)), seen_urls_(std::move(seen_urls)) {
  extra_.name = "web_search";
  extra_.action_name = "Search Web With " + query_;
  extra_.run_id = new_run_id();
}

// Moves the hit's fields into an unnumbered passage. A hit without content has nothing to rank or
// quote and gives the empty error, which start skips.
tl::expected<passage::Document, std::monostate> to_passage(WebSearchResult hit) {
  if (!hit.content) return tl::unexpected(std::monostate{});
  passage::Document doc{std::move(hit.uuid), std::nullopt, std::move(*hit.content), {}};
  doc.metadata["url"] = std::move(hit.url);
  doc.metadata["title"] = std::move(hit.title);
  return doc;
}

asio::awaitable<Result<TaskResult>> WebSearchTool::start(Ctx ctx) {
  // Cleared so that a repeated start does not report messages of an earlier one.
  failures_.clear();
  // Paging from the turn, bounded before it narrows.
  const std::uint32_t limit = bounded(ctx->limit(), 10, 1000);
  const std::uint32_t offset = bounded(ctx->offset(), 0, 2147483647);
  using namespace asio::experimental::awaitable_operators;
  auto web = jina_search(query_, limit, offset);
  auto scholar = scholar_search(query_, offset, limit);
  // Neither search begins before this line; the operator runs them side by side and waits for
  // both. Ordinary errors come back as values, so one failing source does not cancel the other.
  auto both = co_await (std::move(web) && std::move(scholar));

  std::vector<WebSearchResult> hits;
  {
    // Taken after the searches have finished and held for the merge alone, so sibling tools do not
    // wait on each other's network calls.
    auto guard = co_await seen_urls_->mutex.scoped_lock();
    auto merge = [&](Hits& found, const char* failed) {
      if (!found) {
        const std::string failure = std::string(failed) + " search failed, " + found.error().text();
        TRACE_ERROR(kTarget, "{}", failure);
        // Two failures read "Jina search failed, X; Serpapi search failed, Y".
        failures_ += (failures_.empty() ? "" : "; ") + failure;
        return;
      }
      for (auto& hit : *found) {
        // A hit without a URL claims nothing: it cannot be told from another one.
        if (!hit.url.empty() && !seen_urls_->values.insert(hit.url).second) continue;
        hits.push_back(std::move(hit));
      }
    };
    // Jina is merged first, so its hit is the one kept when both sources return the same URL.
    merge(std::get<0>(both), "Jina");
    merge(std::get<1>(both), "Serpapi");
  }
  // Also reached when other tools have claimed every URL or both sources failed; the step still
  // succeeds, with JSON null.
  if (hits.empty()) {
    TRACE_INFO(kTarget, "search {} result is empty", query_);
    co_return TaskResult::json(nullptr);
  }
  const std::string run = arvelle::to_text(parent_id().value_or(Uuid{}));
  std::vector<passage::Document> passages;
  nlohmann::json listed = nlohmann::json::array();
  for (auto& hit : hits) {
    // Read before the next line moves the hit away. The reranker compares this text with "Html" to
    // decide whether to cut the passage into chunks.
    const std::string type = search::web_search::to_string(hit.web_type);
    auto doc = to_passage(std::move(hit));
    if (!doc) continue;
    auto marked = std::move(*doc)
                      .push_metadata("original_query", query_)
                      .push_metadata("web_type", type)
                      .push_metadata("run_id", run);
    listed.push_back(marked.to_json());
    passages.push_back(std::move(marked));
  }
  ctx->push_document(std::move(passages));
  co_return TaskResult::json(std::move(listed));
}

// Overrides the closing event to add the gathered failures; without any, the optional stays empty
// instead of holding an empty string.
asio::awaitable<Result<void>> WebSearchTool::end(Ctx ctx, const TaskResult& result) {
  std::optional<std::string> failures;
  if (!failures_.empty()) failures = failures_;
  co_return co_await ctx->record_and_emit_event(*this, EventType::OnToolEnd, result.to_value(), std::move(failures));
}

}  // namespace arvelle::tasks
