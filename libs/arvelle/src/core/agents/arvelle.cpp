/*
 * Chooses the agent that handles a chat turn, restores the session's earlier exchanges and runs
 * that agent as a child of its own run. with_params turns the request into one sub-agent, and the
 * constructor links it to this run's id. run_inner first pushes the history into the context, then
 * hands the sub-agent to a copy of that context. The sub-agent's result is not passed up: the
 * caller gets a null JSON on success, or the sub-agent's error.
 */
#include "arvelle/core/agents/arvelle.hpp"

#include "arvelle/context/agent_context.hpp"
#include "arvelle/core/agents/general_qa_agent.hpp"
#include "arvelle/core/agents/planner_agent.hpp"
#include "arvelle/core/agents/search_planner.hpp"
#include "arvelle/core/agents/summary.hpp"
#include "blocking/pool.hpp"
#include "tracing/tracing.hpp"

namespace arvelle::agents {

namespace asio = boost::asio;
constexpr const char* kTarget = "arvelle::core::agent::arvelle";

// The order of the tests matters. A LongDoc is settled by its text alone, whatever the intention
// and flags say. For plain text, GeneralQa wins over the search flags, and search_web counts only
// when slow_search is set: slow with web gives PlannerSearch, slow without web gives
// SearchPlanner.
SubAgent choose_sub_agent(const ArvelleParam& param) {
  if (const auto* doc = std::get_if<ArvelleMsg::LongDoc>(&param.original_message.value))
    return is_summary_message(doc->text) ? SubAgent::SummaryPlanner : SubAgent::PlannerGeneral;
  if (param.intention == seaorm_db::entities::DocumentPurpose::GeneralQa) return SubAgent::GeneralQa;
  if (!param.slow_search) return SubAgent::PlannerGeneral;
  return param.search_web ? SubAgent::PlannerSearch : SubAgent::SearchPlanner;
}

// Reads one stored completion, either an object with "message" and an optional "original_message",
// or a [message, original] pair, into a user and assistant message. Any other shape gives an empty
// vector, which load_history skips. For example, {"message": {"content": "Hi"}} gives an empty
// user message followed by the assistant's "Hi".
std::vector<completion::Message> messages_from(const nlohmann::json& raw) {
  const nlohmann::json* message = nullptr;
  const nlohmann::json* original = nullptr;
  if (raw.is_object()) {
    // The key must be checked first, since operator[] on a const JSON object is undefined for a
    // missing key.
    if (!raw.contains("message")) return {};
    message = &raw["message"];
    if (raw.contains("original_message")) original = &raw["original_message"];
  } else if (raw.is_array() && raw.size() == 2) {
    message = &raw[0];
    original = &raw[1];
  } else {
    return {};
  }
  if (!message->is_object() || !message->contains("content") || !(*message)["content"].is_string()) return {};
  // A null original is accepted in the object form, where it counts as an empty question, but it
  // rejects the pair form.
  if (original && !original->is_string() && !(raw.is_object() && original->is_null())) return {};
  std::string question = original && original->is_string() ? original->get<std::string>() : std::string();
  return {completion::Message::user(std::move(question)),
          completion::Message::assistant((*message)["content"].get<std::string>())};
}

Arvelle Arvelle::with_params(ArvelleParam param) {
  const std::string text = std::holds_alternative<std::string>(param.original_message.value)
                               ? std::get<std::string>(param.original_message.value)
                               : std::get<ArvelleMsg::LongDoc>(param.original_message.value).text;
  std::unique_ptr<Agent> agent;
  switch (choose_sub_agent(param)) {
    case SubAgent::GeneralQa: agent = std::make_unique<GeneralQaAgent>(text); break;
    case SubAgent::PlannerSearch: agent = std::make_unique<PlannerAgent>(text, PlannerSuffix::Search); break;
    case SubAgent::SummaryPlanner:
      agent =
          std::make_unique<SummaryPlanner>(text, std::get<ArvelleMsg::LongDoc>(param.original_message.value).doc_ids);
      break;
    case SubAgent::SearchPlanner: agent = std::make_unique<SearchPlanner>(text); break;
    case SubAgent::PlannerGeneral:
      if (std::holds_alternative<ArvelleMsg::LongDoc>(param.original_message.value))
        TRACE_ERROR(kTarget, "not impl for long doc qa yet, message {}", text);
      agent = std::make_unique<PlannerAgent>(text, PlannerSuffix::General);
      break;
  }
  return Arvelle(std::move(agent), std::nullopt);
}

// The sub-agent gets this run's id as its parent here, before either of them runs, so its events
// can be traced back to this run. Missing metadata is kept as JSON null.
Arvelle::Arvelle(std::unique_ptr<Agent> agent, std::optional<nlohmann::json> metadata)
    : agent_(std::move(agent)), metadata_(metadata ? std::move(*metadata) : nlohmann::json()), run_id_(new_run_id()) {
  if (agent_) agent_->set_parent_id(run_id_);
}

// History is a best effort: without a database, or when either query fails, it returns quietly and
// the turn goes on without the past exchanges.
asio::awaitable<void> Arvelle::load_history(const Ctx& ctx) const {
  if (!ctx->db) co_return;
  const auto session = ctx->session_id;
  // The connection and session are captured by value because the query runs on the blocking pool.
  auto starts = [db = *ctx->db, session]() {
    seaorm_db::pg::Params p;
    p.bind(session);
    return db.query(
        "SELECT id FROM chat_messages WHERE session_id = $1 AND metadata->>'name' = 'llm_agent' "
        "AND metadata->>'event' = 'onAgentStart' ORDER BY id DESC",
        p);
  };
  auto found = co_await blocking::run(starts);
  if (!found) co_return;
  std::vector<std::string> ids;
  for (int i = 0; i < found->rows(); ++i) ids.emplace_back(found->cell(i, 0));
  TRACE_INFO(kTarget, "found {} llm_agent start in session {}", ids.size(), session);
  // Only the newest calls the request can use are read: `history_limit` of them, or for
  // a negative limit as many as the prompt budget takes.
  const auto limit = ctx->meta_i64("history_limit").value_or(10);
  auto completions = [db = *ctx->db, ids, limit]() {
    seaorm_db::pg::Params p;
    p.bind_text(seaorm_db::pg::array_literal(ids));
    // Newest first, so that LIMIT and the token budget below both drop the oldest exchanges.
    std::string sql =
        "SELECT raw_response::text FROM chat_llm_completions WHERE message_id = ANY($1::bigint[]) "
        "ORDER BY message_id DESC, id DESC";
    if (limit >= 0) {
      // The limit counts rows before they are read, so null or unreadable rows use it up and fewer
      // exchanges may come back.
      p.bind(limit);
      sql += " LIMIT $2";
    }
    return db.query(sql, p);
  };
  auto rows = co_await blocking::run(completions);
  if (!rows) co_return;
  TRACE_INFO(kTarget, "found chat llm completions in session {}", session);
  std::vector<std::vector<completion::Message>> newest_first;
  std::uint64_t spent = 0;
  for (int i = 0; i < rows->rows(); ++i) {
    if (rows->is_null(i, 0)) continue;
    // With exceptions turned off, text that is not JSON parses to a discarded value, which is
    // neither object nor array, so messages_from returns nothing for it.
    auto pair = messages_from(nlohmann::json::parse(rows->cell(i, 0), nullptr, false));
    if (pair.empty()) continue;
    if (limit < 0) {
      for (const auto& m : pair) spent += m.token_size();
      // Stops at the first exchange that overruns the budget instead of trying smaller, older
      // ones, so the history has no gap from this cut. With max_tokens 1000 and exchanges of 600,
      // 300 and 200 tokens, the sums are 600, 900 and 1100, and the two newest are kept.
      if (spent > ctx->max_tokens) break;
    }
    newest_first.push_back(std::move(pair));
  }
  std::vector<completion::Message> history;
  // Walks backwards to restore time order, oldest exchange first, while each question stays ahead
  // of its answer.
  for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it)
    for (auto& m : *it) history.push_back(std::move(m));
  ctx->push_history(std::move(history));
}

asio::awaitable<Result<TaskResult>> Arvelle::run_inner(Ctx ctx) {
  co_await load_history(ctx);
  if (!agent_) co_return TaskResult::json(nullptr);
  // Ownership leaves this object, so a second run would find agent_ empty and end with null.
  std::unique_ptr<Agent> agent = std::move(agent_);
  TRACE_INFO(kTarget, "run subagent under the arvellerag agent");
  // The copy is taken after load_history, which has pushed the past messages into ctx by then.
  auto copy = std::make_shared<AgentContext>(*ctx);
  auto outcome = co_await copy->run(std::move(agent));
  if (!outcome) co_return tl::unexpected(outcome.error());
  co_return TaskResult::json(nullptr);
}

}  // namespace arvelle::agents
