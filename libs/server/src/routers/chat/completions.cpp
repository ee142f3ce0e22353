/*
 * Serves the chat endpoint: a request body becomes a running agent whose output goes back as an
 * event stream. agent_chat reads caller and body, prepares the turn through blocking::run, builds
 * the agent and then the context under the agent's run id, registers that context with
 * chat_manager and hands both to event_stream::start. A failed read or preparation is answered
 * with an ordinary response instead of a stream.
 */
#include <boost/asio/this_coro.hpp>

#include "agent_params.hpp"
#include "arvelle/core/agents/arvelle.hpp"
#include "blocking/pool.hpp"
#include "event_stream.hpp"
#include "routes.hpp"
#include "seaorm_db/entities/sea_orm_active_enums.hpp"
#include "server/app.hpp"
#include "server/request/extractor.hpp"
#include "server/routers.hpp"
#include "tracing/tracing.hpp"
#include "turn_setup.hpp"

namespace server::routers::chat::completions {
namespace {

asio::awaitable<Response> agent_chat(RequestContext& ctx) {
  event_stream::TurnMarks marks;
  marks.received = std::chrono::steady_clock::now();
  auto caller = request::extractor::caller(ctx);
  if (!caller) co_return std::move(caller.error());
  auto body = request::extractor::strict_body<AgentParams>(ctx, read_agent_params);
  if (!body) co_return std::move(body.error());
  // The lambda owns its copies of the database handle and caller and takes over the body, so it
  // does not refer to this coroutine's locals.
  auto prepare = [db = ctx.state->db, c = *caller, b = std::move(*body)] { return prepare_turn(db, c, b); };
  auto prepared = co_await blocking::run(prepare);
  if (!prepared) co_return prepared.error().into_response();
  marks.prepared = std::chrono::steady_clock::now();

  // A copy, taken before params is moved into the context: only the agent gets agent_message,
  // while the context keeps the original_message that prepare_turn left in params.
  arvelle::ArvelleParam agent_param = prepared->params.agent;
  agent_param.original_message = std::move(prepared->agent_message);
  auto agent =
      std::make_unique<arvelle::agents::Arvelle>(arvelle::agents::Arvelle::with_params(std::move(agent_param)));
  const auto run_id = agent->run_id();
  auto made = arvelle::AgentContext::with_params(std::move(prepared->params), run_id, ctx.state->db,
                                                 async_sync::CancellationToken());
  arvelle::Ctx turn = std::move(made.first);
  // Registered before streaming begins, so a break request can already find the turn. The weak
  // pointer keeps the registry from prolonging the context's life.
  co_await ctx.state->chat_manager.register_task(run_id, std::weak_ptr<arvelle::AgentContext>(turn), caller->user_id);
  auto executor = co_await asio::this_coro::executor;
  marks.set_up = std::chrono::steady_clock::now();
  co_return event_stream::start(executor, std::move(agent), std::move(turn), std::move(made.second), caller->user_id,
                                event_stream::kKeepAlive, marks);
}

}  // namespace

ApiRouter completions_routes() {
  Operation op;
  op.path = "/v1/chat/completions";
  op.methods = {http::verb::post};
  op.operation = {
      {"tags", OpenApiJson::array({"Chat"})},
      {"summary", "Chat agent api. This is SSE stream."},
      {"description",
       "# Arguments\n* `params` - The request body for the chat agent\n\n# Returns\n* `Sse` - The SSE stream"},
      {"operationId", "agent_chat"},
      {"requestBody", {{"content", json_content("AgentParams")}, {"required", true}}},
      {"responses",
       {{"200", {{"description", ""}, {"content", {{"application/json", {{"schema", OpenApiJson::object()}}}}}}}}},
  };
  // AgentParams refers to the other two by $ref, so they have to be published along with it.
  op.schemas = {{"AgentParams", agent_params_schema()},
                {"DocumentPurpose", seaorm_db::entities::openapi_schema<seaorm_db::entities::DocumentPurpose>()},
                {request::page::kSchemaName, request::page::pagination_schema()}};
  ApiRouter root;
  root.routes(op, agent_chat);
  return root;
}

}  // namespace server::routers::chat::completions
