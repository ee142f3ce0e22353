#include "server/middlewares/cors.hpp"

namespace server::middlewares::cors {
namespace {

constexpr std::string_view kVary = "origin, access-control-request-method, access-control-request-headers";

}  // namespace

Middleware cors_layer() {
  return [](RequestContext& ctx, const Handler& next) -> asio::awaitable<Response> {
    if (ctx.request.method() == http::verb::options) {
      Response r = empty_response(http::status::ok);
      r.message.set(http::field::access_control_allow_origin, "*");
      r.message.set(http::field::access_control_allow_methods, "*");
      r.message.set(http::field::access_control_allow_headers, "*");
      r.message.set(http::field::vary, kVary);
      co_return r;
    }
    Response r = co_await next(ctx);
    r.message.set(http::field::access_control_allow_origin, "*");
    r.message.set(http::field::vary, kVary);
    co_return r;
  };
}

}  // namespace server::middlewares::cors
