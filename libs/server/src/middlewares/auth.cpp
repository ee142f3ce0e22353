#include "server/middlewares/auth.hpp"

#include <array>

#include "tracing/tracing.hpp"

namespace server::middlewares::auth {
namespace {

constexpr const char* kTarget = "server::middlewares::auth";

struct OpenRoute {
  std::string_view path;
  std::array<http::verb, 2> methods;
  bool below;  // also admits every path below it
};

// Paths carry the base path "/v1/api" as literal text: the web interface uses that one.
constexpr std::array<OpenRoute, 8> kOpenRoutes{{
    {"/static", {http::verb::get, http::verb::get}, true},
    {"/api/health", {http::verb::get, http::verb::head}, false},
    {"/docs", {http::verb::get, http::verb::get}, false},
    {"/favicon.ico", {http::verb::get, http::verb::get}, false},
    {"/v1/api/user/new", {http::verb::post, http::verb::post}, false},
    {"/v1/api/user/auth/login", {http::verb::post, http::verb::post}, false},
    {"/v1/api/chat/agent", {http::verb::get, http::verb::get}, false},
    {"/api-docs/openapi.json", {http::verb::get, http::verb::get}, false},
}};

// Visible ASCII, blank and horizontal tab only.
bool readable_header_value(std::string_view v) {
  for (unsigned char c : v) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

Refusal invalid_key() {
  return {http::status::unauthorized,
          RespError(http::status::unauthorized, Error::api_key("Invalid or missing API key").display())};
}

Refusal lookup_failure(const LookupError& e) { return {e.status, RespError(e.status, e.message)}; }

}  // namespace

LookupError LookupError::database(const std::string& text) {
  return {http::status::internal_server_error, "Database error: " + text};
}

std::string Error::display() const {
  return (kind_ == Kind::DatabaseError ? "Database error. " : "API key error. ") + text_;
}

std::string Error::debug() const {
  return (kind_ == Kind::DatabaseError ? "DatabaseError(" : "APIKeyError(") + text_ + ")";
}

bool is_whitelisted(std::string_view path, http::verb method) {
  for (const auto& entry : kOpenRoutes) {
    if (method != entry.methods[0] && method != entry.methods[1]) continue;
    if (path == entry.path) return true;
    if (entry.below && path.size() > entry.path.size() && path.starts_with(entry.path) &&
        path[entry.path.size()] == '/') {
      return true;
    }
  }
  return false;
}

asio::awaitable<tl::expected<AuthenticatedUser, Refusal>> resolve_caller(const Request& request, CallerLookup& lookup,
                                                                         const conf::Config& config) {
  if (config.disable_key) {
    std::string name = "Admin";
    auto admin = co_await lookup.user_id_by_name(std::move(name));
    if (!admin) co_return tl::unexpected(lookup_failure(admin.error()));
    if (!*admin) {
      co_return tl::unexpected(
          Refusal{http::status::internal_server_error,
                  RespError(http::status::internal_server_error, Error::database("Admin user not found").display())});
    }
    co_return AuthenticatedUser{**admin, true};
  }

  auto header = request.find(http::field::authorization);
  if (header == request.end()) co_return tl::unexpected(invalid_key());
  std::string_view value(header->value().data(), header->value().size());
  if (!readable_header_value(value)) co_return tl::unexpected(invalid_key());
  if (value.starts_with("Bearer ")) value.remove_prefix(7);

  std::string key(value);
  auto owner = co_await lookup.check_api_key(std::move(key));
  if (!owner) co_return tl::unexpected(lookup_failure(owner.error()));
  if (!*owner) co_return tl::unexpected(invalid_key());
  co_return AuthenticatedUser{(*owner)->first, (*owner)->second};
}

Middleware auth_middleware(std::shared_ptr<CallerLookup> lookup, ConfigSource config) {
  return [lookup = std::move(lookup), config = std::move(config)](RequestContext& ctx,
                                                                  const Handler& next) -> asio::awaitable<Response> {
    if (is_whitelisted(ctx.path(), ctx.request.method())) co_return co_await next(ctx);
    const auto current = config();
    auto caller = co_await resolve_caller(ctx.request, *lookup, *current);
    if (!caller) {
      Response refused = caller.error().error.into_response();
      // A caller not known for a cause away for now is said here, once, with the request: the
      // database layer only traces it, and a refusal passes no error-response layer.
      if (refused.status() == http::status::service_unavailable) {
        const auto method = ctx.request.method_string();
        TRACE_WARN(kTarget, "Request refused for now - Method: {}, Path: {}, Message: {}",
                   std::string_view(method.data(), method.size()), ctx.path(), refused.failure_text);
      }
      co_return refused;
    }
    ctx.extensions.insert(*caller);
    co_return co_await next(ctx);
  };
}

}  // namespace server::middlewares::auth
