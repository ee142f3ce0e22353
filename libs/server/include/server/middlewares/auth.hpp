#pragma once
// Admission of every API request: a fixed list of open routes passes without identity;
// any other request is resolved to its caller (the owner of the API key it sends, or the
// "Admin" user in key-less mode) or refused with the error envelope.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "conf/config.hpp"
#include "server/http.hpp"
#include "server/response.hpp"

namespace server::middlewares::auth {

// The caller of a request, attached as a request extension.
struct AuthenticatedUser {
  std::int64_t user_id = 0;
  bool system_admin = false;
};

// Errors of this layer: "Database error. <text>" and "API key error. <text>".
class Error {
 public:
  enum class Kind { DatabaseError, APIKeyError };
  Error(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  static Error database(std::string text) { return {Kind::DatabaseError, std::move(text)}; }
  static Error api_key(std::string text) { return {Kind::APIKeyError, std::move(text)}; }

  Kind kind() const { return kind_; }
  std::string display() const;
  // Variant name with the text in parentheses.
  std::string debug() const;

 private:
  Kind kind_;
  std::string text_;
};

// A look-up that failed: the status of the reply and the message of its envelope.
struct LookupError {
  http::status status = http::status::internal_server_error;
  std::string message;
  // The database failed: 500 "Database error: <its display text>".
  static LookupError database(const std::string& text);
};

// The two look-ups authentication needs. Implementations log a failing query once before
// returning its error, and never put the key into a log line or an error text.
class CallerLookup {
 public:
  virtual ~CallerLookup() = default;
  // The id of the user whose name equals `name` exactly; none when no row has it.
  virtual asio::awaitable<tl::expected<std::optional<std::int64_t>, LookupError>> user_id_by_name(
      std::string name) = 0;
  // For an active, unexpired key with exactly this text: stamps its last use and returns
  // the owner's (id, system_admin), in one statement; none when no key qualifies.
  virtual asio::awaitable<tl::expected<std::optional<std::pair<std::int64_t, bool>>, LookupError>> check_api_key(
      std::string key) = 0;
};

// Where the layer reads the current configuration, once per request.
using ConfigSource = std::function<std::shared_ptr<const conf::Config>()>;

// True when the request passes without identity: exact path match of a listed entry
// with one of its methods; "/static" also admits every path below it.
bool is_whitelisted(std::string_view path, http::verb method);

// A refused caller: the reply's status and the error whose envelope is the body.
struct Refusal {
  http::status status;
  RespError error;
};

// Resolves the caller of a request that the whitelist did not admit.
asio::awaitable<tl::expected<AuthenticatedUser, Refusal>> resolve_caller(const Request& request, CallerLookup& lookup,
                                                                         const conf::Config& config);

// The layer. `lookup` must outlive the router.
Middleware auth_middleware(std::shared_ptr<CallerLookup> lookup, ConfigSource config);

}  // namespace server::middlewares::auth

namespace server {
using middlewares::auth::AuthenticatedUser;
}
