#include "routes.hpp"
#include "server/app.hpp"
#include "server/request/extractor.hpp"
#include "tracing/tracing.hpp"

namespace server::routers::chat::completions {
namespace {

namespace sj = ::utils::strict_json;

constexpr const char* kTarget = "server::routers::chat::completions";

struct ChatBreakReq {
  std::string chat_id;
};

sj::Result<ChatBreakReq> read_request(const sj::Value& value) {
  ChatBreakReq r;
  auto ok =
      sj::read_struct(value, "ChatBreakReq", {{"chat_id"}}, [&](std::size_t, const sj::Value& v) -> sj::Result<void> {
        auto s = sj::read_string(v);
        if (!s) return tl::unexpected("chat_id: " + s.error());
        r.chat_id = std::move(*s);
        return {};
      });
  if (!ok) return tl::unexpected(ok.error());
  return r;
}

// Stops the caller's running turn: its entry leaves the registry and its context is
// cancelled (waiting for its runs to wind down) before the answer.
asio::awaitable<Response> chat_break(RequestContext& ctx) {
  auto caller = request::extractor::caller(ctx);
  if (!caller) co_return std::move(caller.error());
  auto body = request::extractor::strict_body<ChatBreakReq>(ctx, read_request);
  if (!body) co_return std::move(body.error());
  TRACE_INFO(kTarget, "stop the chat {}", body->chat_id);
  auto stopped = co_await ctx.state->chat_manager.cancel_task(body->chat_id, {caller->user_id, caller->system_admin});
  if (!stopped) {
    // A turn that has ended (or never ran) is gone from the registry: nothing is there to stop.
    const auto status = stopped.error().kind == chat_manager::CancelError::Kind::NotFound ? http::status::not_found
                                                                                           : http::status::forbidden;
    co_return RespError(status, stopped.error().text).into_response();
  }
  co_return response::success(std::string("ok"), "Chat session deleted successfully.").into_response();
}

}  // namespace

Route break_route() {
  Operation op;
  op.path = "/chat/completion/break";
  op.methods = {http::verb::post};
  op.operation = {
      {"operationId", "chat_break"},
      {"requestBody", {{"content", json_content("ChatBreakReq")}, {"required", true}}},
      {"responses",
       {{"200", {{"description", ""}, {"content", {{"application/json", {{"schema", OpenApiJson::object()}}}}}}}}},
  };
  op.schemas = {{"ChatBreakReq",
                 {{"type", "object"}, {"required", {"chat_id"}}, {"properties", {{"chat_id", {{"type", "string"}}}}}}}};
  return {op, chat_break};
}

}  // namespace server::routers::chat::completions
