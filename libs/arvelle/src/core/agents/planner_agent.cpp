/*
 * Asks the chat model for a plan of tool steps and falls back to answering without a search when
 * the reply is not a plan. run_inner decides whether past messages go along, sends the request and
 * checks what kind of value came back. If it has to fall back it records the reason in notice_,
 * which end later attaches to the end event, so end must run after run_inner on the same object.
 */
#include "arvelle/core/agents/planner_agent.hpp"

#include "arvelle/context/agent_context.hpp"
#include "blocking/pool.hpp"
#include "conf/config.hpp"
#include "tracing/tracing.hpp"

namespace arvelle::agents {

namespace asio = boost::asio;
constexpr const char* kTarget = "arvelle::core::agent::planer";

std::string suffix_text(PlannerSuffix suffix) {
  auto config = conf::config();
  return suffix == PlannerSuffix::General ? config->plan_suffix : config->search_plan_suffix;
}

PlannerAgent::PlannerAgent(std::string user_input, PlannerSuffix suffix)
    : user_input_(std::move(user_input)), suffix_(suffix) {}

// Returns false only when the newest other message of the session carries the same original
// message as this turn, as when a question is asked again; the repeat is then planned without the
// earlier exchange. A missing database, failed query, absent row or unreadable event all give
// true.
asio::awaitable<bool> PlannerAgent::with_history(const Ctx& ctx) const {
  if (!ctx->db) co_return true;
  auto newest = [db = *ctx->db, session = ctx->session_id, turn = to_text(ctx->run_id)]() {
    seaorm_db::pg::Params p;
    // The turn's run id is compared with content, so rows whose content is that id are passed over
    // when looking for the newest message.
    p.bind(session).bind(turn);
    return db.query(
        "SELECT metadata::text FROM chat_messages WHERE session_id = $1 AND content <> $2 ORDER BY id DESC LIMIT 1", p);
  };
  auto found = co_await blocking::run(newest);
  const auto original = ctx->original_message();
  if (!found || found->rows() == 0 || found->is_null(0, 0)) co_return true;
  auto event = Event::deserialize_text(found->cell(0, 0));
  if (!event) co_return true;
  std::optional<std::string> earlier;
  if (event->metadata.is_object() && event->metadata.contains("original_message") &&
      event->metadata["original_message"].is_string())
    earlier = event->metadata["original_message"].get<std::string>();
  // Both sides are optional, so two missing messages also count as equal and give false.
  co_return earlier != original;
}

asio::awaitable<Result<TaskResult>> PlannerAgent::run_inner(Ctx ctx) {
  // A notice left from an earlier run of this object would otherwise be reported by end again.
  notice_.clear();
  const auto suffix = suffix_text(suffix_);
  const bool history = co_await with_history(ctx);
  TRACE_INFO(kTarget, "this planner will with the history context: {}", history ? "true" : "false");
  // The suffix goes in twice, once joined to the user's input and once alone as the fourth
  // argument.
  auto request = co_await ctx->build_request({}, std::string(kPlannerPrompt), user_input_ + suffix, suffix,
                                             std::nullopt, history, false);
  if (!request) co_return tl::unexpected(AgentError::build_request(request.error()));
  auto outcome = co_await ctx->on_agent_stream(std::move(*request), *this, std::nullopt);
  // Errors and real plans pass through untouched; only a value held as raw JSON means that no plan
  // was read.
  if (!outcome || !std::holds_alternative<nlohmann::json>(outcome->value)) co_return outcome;
  // The model answered something other than a plan (prose, or a plan that does not read):
  // the turn is answered the way a question that needs no search is planned.
  notice_ = "The chat model's plan could not be read: the model named by LLM_MODEL_NAME (" + ctx->model.model_name() +
            ") did not answer with the JSON plan that the plan instruction asks for, so the question is answered "
            "without searching";
  TRACE_WARN(kTarget, "{}", notice_);
  tasks::Tool answer{1, user_input_, {}, tasks::ArdoTool::Llm, {{"llm_query", "<|original|>"}}};
  co_return TaskResult{tasks::Thought{"", {std::move(answer)}, std::nullopt}};
}

// The notice travels in the slot that Agent::error uses for its error text, though the event is
// still OnAgentEnd and the run counts as a success.
asio::awaitable<Result<void>> PlannerAgent::end(Ctx ctx, const TaskResult& result) {
  std::optional<std::string> notice;
  if (!notice_.empty()) notice = notice_;
  co_return co_await ctx->record_and_emit_event(*this, EventType::OnAgentEnd, result.to_value(), std::move(notice));
}

}  // namespace arvelle::agents
