// The knowledge-base branch's last step: hits become numbered passages of the turn, and
// the detail records that name those numbers go to the interface.
#include "arvelle/context/agent_context.hpp"
#include "arvelle/tasks/tools/search/tool.hpp"
#include "blocking/pool.hpp"
#include "tracing/tracing.hpp"

namespace arvelle::tasks {

namespace asio = boost::asio;
using search::utils::AgentHit;

asio::awaitable<Result<nlohmann::json>> SearchTool::post_process_kb_search(search::Search search, Ctx ctx) const {
  constexpr const char* kTarget = kSearchToolTarget;
  TRACE_INFO(kTarget, "Post-processing knowledge base search results for {}", arvelle::to_text(run_id()));
  TRACE_DEBUG(kTarget, "Retrieving search results with chunk IDs");
  auto hits = search.get_kb_results();

  // The chunk row of each hit, aligned with the hits (absent: no detail record).
  std::vector<std::optional<AgentHit>> rows(hits.size());
  if (ctx->db) {
    auto look_up = [&hits, db = *ctx->db] {
      std::vector<std::optional<AgentHit>> out;
      out.reserve(hits.size());
      for (const auto& hit : hits) out.push_back(search::utils::agent_hit(hit, db));
      return out;
    };
    rows = co_await blocking::run(look_up);
  }

  TRACE_DEBUG(kTarget, "Processing results for frontend display");
  TRACE_DEBUG(kTarget, "Enriched results: {} items", hits.size());
  // Positions are counted over the detail list itself, so each record finds its passage.
  std::vector<AgentHit> detail_hits;
  std::unordered_map<std::size_t, std::uint64_t> chunk_id_passage_map;
  std::vector<passage::Document> passages;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const bool listed = rows[i].has_value();
    if (listed) detail_hits.push_back(std::move(*rows[i]));
    auto passage = to_passage(search::utils::EnrichedResult::from(std::move(hits[i])));
    if (!passage) continue;
    const auto n = ctx->passage_counter->fetch_add(1);
    passage->passage_id = n;
    if (listed) chunk_id_passage_map[detail_hits.size() - 1] = n;
    passages.push_back(std::move(*passage));
  }
  ctx->push_document(std::move(passages));

  if (!ctx->db) {
    TRACE_WARN(kTarget, "No connection found in agent context, chunk_id_passage_map will not be updated");
    co_return nlohmann::json{{"search_kb", nlohmann::json::array()}};
  }
  TRACE_DEBUG(kTarget, "Frontend results processed: {} passages numbered", chunk_id_passage_map.size());
  auto details =
      co_await search::utils::document_detail(std::move(detail_hits), std::move(chunk_id_passage_map), *ctx->db);
  if (!details) co_return tl::unexpected(AgentError::of(AgentError::Kind::KbSearchError, details.error().text()));
  TRACE_DEBUG(kTarget, "Frontend results processed: {} items", details->size());
  co_return nlohmann::json{{"search_kb", std::move(*details)}};
}

}  // namespace arvelle::tasks
