/*
 * Rescores the passages a web search step has collected and puts the ranked survivors in their
 * place. start turns the passages into candidate texts, cutting HTML pages into chunks, and
 * remembers by digest which passage each text came from. score_all sends the groups of texts to
 * the rerank model in parallel; start then filters and sorts the answers, finds their passages
 * again and numbers them. The turn's passages are replaced at the very end, so an earlier error
 * return leaves them untouched.
 */
#include "arvelle/tasks/tools/search/reranker.hpp"

#include <algorithm>
#include <exception>
#include <unordered_map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "arvelle/context/agent_context.hpp"
#include "chunk_splitter/html_chunker.hpp"
#include "conf/config.hpp"
#include "model_hub/reranker.hpp"
#include "tracing/tracing.hpp"
#include "utils/str.hpp"

namespace arvelle::tasks {

namespace asio = boost::asio;
using model_hub::RerankerResult;
constexpr const char* kTarget = "arvelle::tasks::tools::search::reranker";

namespace {

using Scored = tl::expected<std::vector<RerankerResult>, std::string>;

// Takes its inputs by value because the coroutine starts after the loop that created it has moved
// on. The result goes through slot, which must stay valid until the group has completed.
asio::awaitable<void> score_group(model_hub::RerankerModel model, std::string query, std::vector<std::string> texts,
                                  Scored* slot) {
  auto scored = co_await model_hub::rerank_non_document(std::move(model), std::move(query), std::move(texts));
  if (scored) *slot = std::move(*scored);
  else *slot = tl::unexpected(scored.error().full_text());
}

// Every group scored at once; results in group order.
asio::awaitable<std::vector<Scored>> score_all(const std::string& query, std::vector<std::vector<std::string>> groups) {
  // A parallel group over no operations never completes.
  if (groups.empty()) co_return std::vector<Scored>{};
  auto executor = co_await asio::this_coro::executor;
  auto model = model_hub::RerankerModel::from_config();
  // Sized once and never resized, since the tasks hold pointers to its elements. A task that ends
  // with an exception leaves its slot at "not scored", which start then treats like any failed
  // group.
  auto slots = std::make_shared<std::vector<Scored>>(groups.size(), tl::unexpected(std::string("not scored")));
  using Op = decltype(asio::co_spawn(executor, score_group({}, {}, {}, nullptr), asio::deferred));
  // All launches have the same type, so a vector can hold a number of them known only at run time.
  // Being deferred, none starts before the group is awaited.
  std::vector<Op> ops;
  ops.reserve(groups.size());
  for (std::size_t i = 0; i < groups.size(); ++i)
    ops.push_back(
        asio::co_spawn(executor, score_group(model, query, std::move(groups[i]), &(*slots)[i]), asio::deferred));
  auto group = asio::experimental::make_parallel_group(std::move(ops));
  co_await group.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  co_return std::move(*slots);
}

// Reports both ways of failing, an error value and an exception, as an empty list, so one bad page
// cannot end the whole rerank step.
std::vector<std::string> html_chunks(const std::string& text) {
  try {
    auto chunks = chunk_splitter::split_text_into_chunks_html(text, RerankerTool::kChunkSize);
    if (chunks) return std::move(*chunks);
    TRACE_ERROR(kTarget, "HTML chunking panic occurred: {}", chunks.error());
  } catch (const std::exception& e) {
    TRACE_ERROR(kTarget, "HTML chunking panic occurred: {}", e.what());
  }
  TRACE_WARN(kTarget, "Returning empty chunks due to HTML chunking failure");
  return {};
}

}  // namespace

RerankerTool::RerankerTool(std::int32_t id, std::string query, std::int32_t first, std::int32_t end, ToolExtra extra,
                           float threshold)
    : ToolTask(std::move(extra)), id_(id), threshold_(threshold), query_(std::move(query)) {
  // The steps to wait for, with end excluded: first 1 and end 4 give 1, 2 and 3.
  for (std::int32_t i = first; i < end; ++i) deps_.push_back(i);
  extra_.name = "reranker";
  extra_.action_name = "Rerank";
  extra_.run_id = new_run_id();
}

asio::awaitable<Result<TaskResult>> RerankerTool::start(Ctx ctx) {
  // The same id, with the same fallback, that WebSearchTool writes into its passages as run_id;
  // the two must agree or no candidates are found.
  const Uuid run = parent_id().value_or(Uuid{});
  // Candidates, and the passage each stands for (by the digest of its text: the service
  // answers with texts, and each group is scored on its own).
  std::vector<std::string> texts;
  std::unordered_map<std::string, passage::Document> by_digest;
  for (auto& doc : ctx->documents_filter_by_run_id(run)) {
    auto type = doc.metadata.find("web_type");
    if (type != doc.metadata.end() && type->second == "Html") {
      auto chunks = html_chunks(doc.text);
      // A page with too few chunks gives no candidate, and is therefore absent after the
      // replacement below.
      if (chunks.size() < kMinHtmlChunks) continue;
      if (chunks.size() > kMaxHtmlChunks) chunks.resize(kMaxHtmlChunks);
      for (auto& chunk : chunks) {
        passage::Document piece{doc.id, std::nullopt, chunk, doc.metadata};
        // Equal texts share one entry and the last passage wins, although the text itself is sent
        // once per occurrence.
        by_digest.insert_or_assign(utils::str::md5sum(chunk), std::move(piece));
        texts.push_back(std::move(chunk));
      }
      continue;
    }
    texts.push_back(doc.text);
    by_digest.insert_or_assign(utils::str::md5sum(doc.text), std::move(doc));
  }

  auto groups = utils::str::split_documents(std::move(texts), conf::config()->llm_context_max_tokens);
  // An empty group would cost a request with nothing to score.
  std::erase_if(groups, [](const auto& g) { return g.empty(); });
  auto scored = co_await score_all(query_, std::move(groups));

  std::vector<RerankerResult> kept;
  std::optional<std::string> failure;
  // Tells a total failure from a partial one: if one of three groups answers, the step goes on
  // with that group's passages alone.
  std::size_t answered = 0;
  for (auto& group : scored) {
    if (!group) {
      TRACE_WARN(kTarget, "rerank request failed: {}", group.error());
      failure = group.error();
      continue;
    }
    ++answered;
    for (auto& r : *group)
      if (r.relevance_score > threshold_) kept.push_back(std::move(r));
  }
  // When no request was answered the step's passages stay as they are.
  if (answered == 0 && failure)
    co_return tl::unexpected(AgentError::of(AgentError::Kind::WebSearchError, "rerank failed: " + *failure));
  // Sorting comes before numbering, so passage numbers rise as scores fall; equal scores keep
  // their group order.
  std::stable_sort(kept.begin(), kept.end(), [](const RerankerResult& a, const RerankerResult& b) {
    return a.relevance_score > b.relevance_score;
  });

  std::vector<passage::Document> ranked;
  nlohmann::json listed = nlohmann::json::array();
  for (const auto& r : kept) {
    auto found = by_digest.find(utils::str::md5sum(r.document.text));
    // Skips an answer whose text matches no candidate, and the second answer for a repeated text,
    // because its entry is erased on first use.
    if (found == by_digest.end()) continue;
    auto doc = std::move(found->second);
    by_digest.erase(found);
    // fetch_add returns the value before the increment: with the counter at 5, the best passage
    // gets 5 and the next one 6.
    const auto n = ctx->passage_counter->fetch_add(1);
    doc.passage_id = n;
    doc = std::move(doc).push_metadata("id", std::to_string(n)).push_metadata("passage_id", std::to_string(n));
    listed.push_back(doc.to_json());
    ranked.push_back(std::move(doc));
  }
  ctx->replace_document_by_run_id(run, std::move(ranked));
  co_return TaskResult::json(std::move(listed));
}

}  // namespace arvelle::tasks
