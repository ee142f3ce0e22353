/*
 * Finds scholar papers or knowledge-base documents for one query and has the new ones verified.
 * start picks the source, and both routes then go the same way: search, pass the hits through
 * claim, wrap what is left in SlowVerifyTool tasks and run them with verify_all. The set behind
 * claim is shared between tools, so a document that several of them find is verified by the first
 * to claim it. A successful step returns JSON null, as the outcome of the checks is not read back
 * here.
 */
#include "arvelle/tasks/tools/search/slow_search.hpp"

#include <algorithm>

#include "arvelle/context/agent_context.hpp"
#include "arvelle/tasks/tools/bridge/slow_verify.hpp"
#include "conf/config.hpp"
#include "search/scholar/engine.hpp"
#include "tracing/tracing.hpp"

namespace arvelle::tasks {

namespace asio = boost::asio;
using agents::ToBeVerified;
constexpr const char* kTarget = "arvelle::tasks::tools::search::slow_search";

namespace {

// Signed, but paging keeps both values at zero or above, which is what makes the later casts to
// unsigned harmless.
struct Paging {
  std::int64_t limit;
  std::int64_t offset;
};

// The turn's paging, bounded before any narrowing.
Paging paging(const Ctx& ctx) {
  // A limit of -5 becomes 0, 5000 becomes 1000, and a turn without one gets 20.
  return {std::clamp<std::int64_t>(ctx->limit().value_or(20), 0, 1000),
          std::clamp<std::int64_t>(ctx->offset().value_or(0), 0, 2147483647)};
}

// What a hit claims in the plan's set; an empty key claims nothing (such hits cannot be
// told apart, so each is verified).
std::string claim_key(const search::scholar::paper::Paper& paper) { return paper.url.value_or(""); }
std::string claim_key(const search::KBSearchResult& hit) {
  // The document id is preferred, so several hits of one document count as the same even if their
  // file names differ; the name serves only when there is no id.
  if (hit.document_id) return std::to_string(*hit.document_id);
  return hit.file_name.value_or("");
}

// The hits no other tool of the plan has claimed, claimed now.
template <class Hit>
asio::awaitable<std::vector<Hit>> claim(SharedSeenSet seen, std::vector<Hit> hits) {
  std::vector<Hit> fresh;
  // The lock covers test and insert together. If they were separate, two tools could both find a
  // key missing and verify the same document.
  auto guard = co_await seen->mutex.scoped_lock();
  for (auto& hit : hits) {
    const auto key = claim_key(hit);
    // If two tools find document 7, the insert succeeds for the first and fails for the second,
    // which drops the hit. The same test removes repeats within one result list.
    if (!key.empty() && !seen->values.insert(key).second) continue;
    fresh.push_back(std::move(hit));
  }
  co_return fresh;
}

}  // namespace

SlowSearchTool::SlowSearchTool(std::int32_t id, std::string query, std::string original_query,
                               std::vector<std::string> criteria, ToolExtra extra, SharedSeenSet seen_hits)
    : ToolTask(std::move(extra)),
      query_(std::move(query)),
      original_query_(std::move(original_query)),
      criteria_(std::move(criteria)),
      seen_hits_(std::move(seen_hits)),
      id_(id) {
  extra_.name = "search_and_verify";
  extra_.action_name = query_;
  extra_.run_id = new_run_id();
  // Copied along with extra_ into the verify tasks, where SlowVerifyTool passes it to its agent,
  // so the checks carry the id of this search.
  extra_.task_id = id;
}

asio::awaitable<Result<TaskResult>> SlowSearchTool::start(Ctx ctx) {
  // Scholar takes precedence: when it is on, the knowledge base is not searched even if that is
  // enabled too. With neither, the step succeeds with JSON null.
  if (ctx->meta_bool("search_scholar", false)) {
    TRACE_INFO(kTarget, "slow search and verify for scholar");
    co_return co_await search_scholar(std::move(ctx));
  }
  if (ctx->search_kb()) {
    TRACE_INFO(kTarget, "slow search and verify for knowledge base");
    co_return co_await search_knowledge_base(std::move(ctx));
  }
  co_return TaskResult::json(nullptr);
}

// Runs the planned checks under this tool's run id and waits for them. An error of the run is
// passed on; whatever the tasks produced is dropped in favour of JSON null.
asio::awaitable<Result<TaskResult>> SlowSearchTool::verify_all(Ctx ctx, TaskList verifications) {
  // Named first: GCC 12 destroys a braced temporary inside a co_await expression twice.
  TaskResult planned{std::move(verifications)};
  auto ran = co_await ctx->run_tasks(std::move(planned), run_id());
  if (!ran) co_return tl::unexpected(ran.error());
  co_return TaskResult::json(nullptr);
}

asio::awaitable<Result<TaskResult>> SlowSearchTool::search_scholar(Ctx ctx) {
  const auto engines = search::scholar::engine::ScholarEngine::with_default_engines();
  const auto page = paging(ctx);
  std::vector<std::string> queries{query_};
  // The engines take the offset before the limit, the reverse of the order in Paging; both are
  // integers, so a swap would compile unnoticed.
  auto papers = co_await engines.search(std::move(queries), page.offset, page.limit);
  // Claiming comes after the search and before any task is built, so a hit held by another tool
  // costs no verification.
  auto fresh = co_await claim(seen_hits_, std::move(papers));
  TaskList verifications;
  // Ids are taken from the list size before the push, so they run 0, 1, 2 without gaps over the
  // claimed papers. Each task gets its own copy of criteria_, original_query_ and extra_.
  for (auto& paper : fresh)
    verifications.push_back(std::make_unique<SlowVerifyTool>(static_cast<std::int32_t>(verifications.size()),
                                                             ToBeVerified{std::move(paper)}, criteria_, original_query_,
                                                             extra_));
  TRACE_INFO(kTarget, "build {} verify tasks for scholar slow search", verifications.size());
  co_return co_await verify_all(std::move(ctx), std::move(verifications));
}

asio::awaitable<Result<TaskResult>> SlowSearchTool::search_knowledge_base(Ctx ctx) {
  // Two layers: the outer one says whether the lookup failed, the inner one is empty when there is
  // no user to search for.
  auto scope = co_await ctx->search_scope();
  if (!scope) co_return tl::unexpected(scope.error());
  // Stays empty without a user, and the steps below then run with no hits, so that case ends like
  // a search that found nothing.
  std::vector<search::KBSearchResult> hits;
  if (!*scope) {
    // A turn without a known user may read nothing.
    TRACE_WARN(kTarget, "no user to search the knowledge bases for, task {}", arvelle::to_text(run_id()));
  } else {
    auto request = build_search_param(ctx, std::move(**scope));
    if (!request) co_return tl::unexpected(request.error());
    TRACE_INFO(kTarget, "build knowledge base slow search params, {}", request->debug());
    auto executed = co_await search::execute(std::move(*request));
    if (!executed)
      co_return tl::unexpected(AgentError::of(AgentError::Kind::ScholarSearchError,
                                              "Failed to execute scholar search: " + executed.error().text()));
    hits = executed->get_kb_results();
  }
  TRACE_INFO(kTarget, "found {} knowledge documents by query {}", hits.size(), query_);
  auto fresh = co_await claim(seen_hits_, std::move(hits));
  TaskList verifications;
  for (auto& hit : fresh)
    verifications.push_back(std::make_unique<SlowVerifyTool>(static_cast<std::int32_t>(verifications.size()),
                                                             ToBeVerified{std::move(hit)}, criteria_, original_query_,
                                                             extra_));
  TRACE_INFO(kTarget, "build {} verify tasks for knowledge base slow search", verifications.size());
  co_return co_await verify_all(std::move(ctx), std::move(verifications));
}

// Asks for whole documents rather than chunks, since each hit becomes one verification. query_ is
// what gets searched, while original_query_ goes along as the original question. An error from
// either builder is returned before anything is executed.
Result<search::Search> SlowSearchTool::build_search_param(const Ctx& ctx, search::SearchScope scope) const {
  const auto page = paging(ctx);
  auto kb = search::KBSearchParamsBuilder()
                .collection_name(conf::config()->qdrant_chunk_collection_name)
                .granularity(search::Granularity::Document)
                .filter(ctx->build_kb_search_filter())
                .scope(std::move(scope))
                .build();
  if (!kb) return tl::unexpected(AgentError::of(AgentError::Kind::KbSearchError, kb.error().display()));
  auto built = search::SearchBuilder()
                   .original_query(original_query_)
                   .keywords({})
                   .queries({query_})
                   .kb_search_params(std::move(*kb))
                   .source(search::SearchSource::KnowledgeBase)
                   .limit(static_cast<std::uint64_t>(page.limit))
                   .offset(static_cast<std::uint64_t>(page.offset))
                   .build();
  if (!built) return tl::unexpected(AgentError::of(AgentError::Kind::KbSearchError, built.error().display()));
  return std::move(*built);
}

}  // namespace arvelle::tasks
