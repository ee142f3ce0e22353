/*
 * Runs a search step along the route that the turn's settings choose. start takes either the slow
 * route, a web search whose hits with content go to VerifyTool tasks, or search_qa, which prefers
 * the web to the knowledge base. The web route plans one WebSearchTool per query and a
 * RerankerTool that depends on them. The knowledge-base route executes a single request and gives
 * the hits to post_process_kb_search, which turns them into passages with to_passage. Slow and
 * knowledge-base requests both come from build_search_param, where the turn's paging overrides
 * that of the parameters.
 */
#include "arvelle/tasks/tools/search/tool.hpp"

#include <algorithm>

#include "arvelle/context/agent_context.hpp"
#include "arvelle/tasks/tools/bridge/normal_verify.hpp"
#include "arvelle/tasks/tools/search/reranker.hpp"
#include "arvelle/tasks/tools/search/web_search.hpp"
#include "conf/config.hpp"
#include "tracing/tracing.hpp"

namespace arvelle::tasks {

namespace asio = boost::asio;
using search::Granularity;
using search::SearchSource;
constexpr const char* kTarget = kSearchToolTarget;

namespace {

// Paging from the turn's metadata or from model output, bounded before any narrowing.
constexpr std::int64_t kMaxLimit = 1000;
constexpr std::int64_t kMaxOffset = 2147483647;

// Clamps before the cast, because a negative number made unsigned would turn huge: -1 gives 0, and
// 5000 with a max of 1000 gives 1000.
std::uint64_t bounded(std::int64_t value, std::int64_t max) {
  return static_cast<std::uint64_t>(std::clamp<std::int64_t>(value, 0, max));
}
// Overload for the unsigned paging in SearchParam. Comparing as unsigned keeps a value beyond the
// signed range from turning negative; it simply ends at max.
std::uint64_t bounded(std::uint64_t value, std::int64_t max) {
  return std::min<std::uint64_t>(value, static_cast<std::uint64_t>(max));
}

AgentError search_error(const search::Error& e) {
  return AgentError::of(AgentError::Kind::GeneralSearchError, e.text());
}
AgentError kb_error(const search::BuilderError& e) {
  return AgentError::of(AgentError::Kind::KbSearchError, e.display());
}

}  // namespace

SearchTool::SearchTool(std::int32_t id, std::string task, std::vector<std::int32_t> dep, SearchParam params,
                       ToolExtra extra)
    : ToolTask(std::move(extra)), task_(std::move(task)), dep_(std::move(dep)), params_(std::move(params)), id_(id) {
  extra_.name = "search";
  extra_.action_name = task_;
  extra_.run_id = new_run_id();
}

asio::awaitable<Result<TaskResult>> SearchTool::start(Ctx ctx) {
  if (ctx->meta_bool("slow_search", false)) {
    TRACE_INFO(kTarget, "slow search enabled, using slow search method");
    co_return co_await slow_search(std::move(ctx));
  }
  TRACE_INFO(kTarget, "slow search disabled, using search qa method");
  co_return co_await search_qa(std::move(ctx));
}

asio::awaitable<Result<TaskResult>> SearchTool::slow_search(Ctx ctx) {
  // The slow route of this tool covers the web alone; with web search off it succeeds with JSON
  // null and starts nothing.
  if (!ctx->search_web()) co_return TaskResult::json(nullptr);
  const auto run = arvelle::to_text(run_id());
  TRACE_INFO(kTarget, "build web slow search filter for {}", run);
  // Without a scope the request carries no knowledge-base parameters.
  auto request = build_search_param(ctx, SearchSource::Web, Granularity::Document, std::nullopt);
  if (!request) co_return tl::unexpected(request.error());
  TRACE_INFO(kTarget, "web slow search params {}", request->debug());
  auto executed = co_await search::execute(std::move(*request));
  if (!executed) co_return tl::unexpected(search_error(executed.error()));
  auto hits = executed->get_web_results();
  TRACE_INFO(kTarget, "Web search results {}", hits.size());
  nlohmann::json listed = nlohmann::json::array();
  // Filled before hits are skipped, so the returned list also contains those without content, for
  // which no VerifyTool is made.
  for (const auto& hit : hits) listed.push_back(hit.to_json());

  TaskList verifications;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    auto& hit = hits[i];
    if (!hit.content) continue;
    // The id is the position among the hits, not among the tasks: if the second of three hits has
    // no content, the ids are 0 and 2.
    verifications.push_back(std::make_unique<VerifyTool>(static_cast<std::int32_t>(i), params_.query, hit.title,
                                                         hit.description, *hit.content, hit.url, extra_));
  }
  TRACE_INFO(kTarget, "verify task {}", verifications.size());
  // Named first: GCC 12 destroys a braced temporary inside a co_await expression twice.
  TaskResult planned{std::move(verifications)};
  // What the tasks produce is not read here. A failed run becomes the step's error; otherwise the
  // result is the list of hits.
  auto ran = co_await ctx->run_tasks(std::move(planned), run_id());
  if (!ran) co_return tl::unexpected(ran.error());
  co_return TaskResult::json(std::move(listed));
}

asio::awaitable<Result<TaskResult>> SearchTool::search_qa(Ctx ctx) {
  // Set before a route is chosen, so it is true even when neither kind of search is enabled.
  ctx->searched->store(true);
  const bool kb = ctx->search_kb();
  const bool web = ctx->search_web();
  const auto run = arvelle::to_text(run_id());
  // With both kinds enabled the web wins and the knowledge base is not searched.
  if (web) {
    TRACE_INFO(kTarget, "Exec Web Search for {}", run);
    co_return co_await exec_web_search(std::move(ctx));
  }
  if (kb) {
    TRACE_INFO(kTarget, "Exec Knowledge Base Search for {}", run);
    co_return co_await exec_kb_search(std::move(ctx));
  }
  TRACE_INFO(kTarget, "No search method enabled for task {}", run);
  co_return TaskResult::json(nullptr);
}

asio::awaitable<Result<TaskResult>> SearchTool::exec_web_search(Ctx ctx) {
  TRACE_INFO(kTarget, "exec web search for task {}", arvelle::to_text(run_id()));
  const auto queries = params_.queries();
  const auto n = static_cast<std::int32_t>(queries.size());
  // Created anew for this call and shared by its web searches, so a URL found for two queries is
  // kept by one of them.
  auto seen_urls = new_seen_set();
  TaskList tasks;
  for (std::int32_t i = 0; i < n; ++i)
    tasks.push_back(std::make_unique<WebSearchTool>(i + 1, queries[static_cast<std::size_t>(i)], extra_, seen_urls));
  // The range must match the ids given above: three queries make searches 1 to 3 and a reranker
  // with id 4, whose range 1 to 4 excludes its end. queries() holds at least the main query, so
  // there is a search to depend on.
  tasks.push_back(std::make_unique<RerankerTool>(n + 1, params_.query, 1, n + 1, extra_, kRerankThreshold));
  TRACE_INFO(kTarget, "Build WebSearch Tasks, len {}", n);
  TRACE_INFO(kTarget, "Run WebSearch-Reranker Tasks, len {}", n);
  TaskResult planned{std::move(tasks)};
  co_return co_await ctx->run_tasks(std::move(planned), run_id());
}

asio::awaitable<Result<TaskResult>> SearchTool::exec_kb_search(Ctx ctx) {
  TRACE_INFO(kTarget, "build kb search filter for {}", arvelle::to_text(run_id()));
  // The outer layer reports a failed lookup, the inner one is empty when the turn has no known
  // user.
  auto scope = co_await ctx->search_scope();
  if (!scope) co_return tl::unexpected(scope.error());
  if (!*scope) {
    // A turn without a known user may read nothing.
    TRACE_WARN(kTarget, "no user to search the knowledge bases for, task {}", arvelle::to_text(run_id()));
    // Has the same shape as the result of a finished search, so a consumer finds search_kb with an
    // empty list.
    co_return TaskResult::json({{"search_kb", nlohmann::json::array()}});
  }
  auto request = build_search_param(ctx, SearchSource::KnowledgeBase, Granularity::Chunk, std::move(**scope));
  if (!request) co_return tl::unexpected(request.error());
  TRACE_INFO(kTarget, "search kb params {}", request->debug());
  auto executed = co_await search::execute(std::move(*request));
  if (!executed) co_return tl::unexpected(search_error(executed.error()));
  auto processed = co_await post_process_kb_search(std::move(*executed), ctx);
  if (!processed) co_return tl::unexpected(processed.error());
  co_return TaskResult::json(std::move(*processed));
}

// Serves both sources. Knowledge-base parameters, with the turn's filter and the user's scope, are
// added only if a scope is given, so a knowledge-base caller has to supply one; granularity has no
// effect without it.
Result<search::Search> SearchTool::build_search_param(const Ctx& ctx, SearchSource source, Granularity granularity,
                                                      std::optional<search::SearchScope> scope) const {
  std::vector<std::string> queries = params_.queries();
  // The user's message leads the queries, ahead of the main query and its rewrites; without a
  // message params_.query takes that place.
  queries.insert(queries.begin(), ctx->original_message().value_or(params_.query));
  // The turn's limit wins over chunk_num, and either is bounded: a turn limit of -5 gives 0, while
  // no turn limit and a chunk_num of 5000 give 1000. The offset follows the same rule with its own
  // maximum.
  const std::uint64_t limit = ctx->limit() ? bounded(*ctx->limit(), kMaxLimit) : bounded(params_.chunk_num, kMaxLimit);
  const std::uint64_t offset =
      ctx->offset() ? bounded(*ctx->offset(), kMaxOffset) : bounded(params_.chunk_offset, kMaxOffset);
  search::SearchBuilder builder;
  builder.original_query(params_.query)
      .keywords(params_.core_words)
      .queries(std::move(queries))
      .limit(limit)
      .offset(offset)
      .source(source);
  if (scope) {
    auto kb = search::KBSearchParamsBuilder()
                  .collection_name(conf::config()->qdrant_chunk_collection_name)
                  .granularity(granularity)
                  .filter(ctx->build_kb_search_filter())
                  .scope(std::move(*scope))
                  .build();
    if (!kb) return tl::unexpected(kb_error(kb.error()));
    builder.kb_search_params(std::move(*kb));
  }
  auto built = builder.build();
  if (!built) return tl::unexpected(kb_error(built.error()));
  return std::move(*built);
}

// Builds an unnumbered passage from a knowledge-base hit; post_process_kb_search assigns the
// number afterwards. A result of another kind yields the empty error, which that caller takes as a
// sign to skip it.
tl::expected<passage::Document, std::monostate> to_passage(search::utils::EnrichedResult hit) {
  auto* chunk = std::get_if<search::utils::EnrichedResult::Hit>(&hit.value);
  if (!chunk) return tl::unexpected(std::monostate{});
  passage::Document doc;
  // A hit without a chunk index gets a fresh id, and the chunk_index metadata below repeats
  // whichever of the two was used.
  doc.id = chunk->chunk_index ? std::to_string(*chunk->chunk_index) : arvelle::to_text(new_run_id());
  doc.text = std::move(chunk->text);
  doc.metadata["score"] = search::f32_text(chunk->score);
  // Written for every passage, with 0 for a missing id, whereas file_name and section_name are
  // left out when absent.
  doc.metadata["document_id"] = std::to_string(chunk->document_id.value_or(0));
  doc.metadata["chunk_index"] = doc.id;
  if (chunk->file_name) doc.metadata["file_name"] = std::move(*chunk->file_name);
  if (chunk->section_name) doc.metadata["section_name"] = std::move(*chunk->section_name);
  return doc;
}

}  // namespace arvelle::tasks
