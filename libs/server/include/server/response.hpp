#pragma once
// The JSON envelope of every API reply: {"success","data","message","error"}, all four
// keys always present, in that order; and the two ways a handler answers: Success<T>
// (status 200) or RespError (its own status).
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "seaorm_db/error.hpp"
#include "server/http.hpp"

namespace server::response {

struct ErrorDetails {
  std::uint16_t code = 0;  // the reply's HTTP status
  std::string message;     // that status's reason phrase
};

// The envelope without a payload type: `data` is already JSON text (or absent).
struct ApiResponse {
  bool success = false;
  std::optional<std::string> data_json;
  std::optional<std::string> message;
  std::optional<ErrorDetails> error;

  // Compact JSON; absent values are written as null.
  std::string to_json_text() const;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// JSON text of a payload. Records with an ordered-JSON form keep their field order; an
// absent optional payload is null.
template <class T>
std::string payload_json_text(const T& value) {
  if constexpr (is_optional<T>::value) {
    return value ? payload_json_text(*value) : std::string("null");
  } else if constexpr (std::is_constructible_v<nlohmann::ordered_json, const T&>) {
    return nlohmann::ordered_json(value).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } else {
    return nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

template <class T>
struct Success {
  T data;
  std::string message;

  Response into_response() const {
    ApiResponse env{true, payload_json_text(data), message, std::nullopt};
    return json_text_response(http::status::ok, env.to_json_text());
  }
};

template <class T>
Success<T> success(T data, std::string message) {
  return Success<T>{std::move(data), std::move(message)};
}

// A handler error. Only the outermost text reaches the reply; the causes it wraps are
// kept for the log of whoever built it, never sent.
class RespError {
 public:
  // A 500 whose text says to repeat the request soon answers as its cause, away for now
  // (server::answered_status), whichever handler built it.
  RespError(http::status status, std::string message);

  // An error whose reply text is `context` alone, wrapping a lower cause.
  static RespError with_context(http::status status, std::string context, std::string cause);

  http::status status() const { return status_; }
  const std::string& message() const { return message_; }
  const std::string& cause() const { return cause_; }

  // The failure has its log line already, written where its context was at hand; the
  // answer tells the error-response layer so (Response::failure_logged).
  RespError logged() && {
    logged_ = true;
    return std::move(*this);
  }

  ApiResponse to_api_response() const;
  Response into_response() const;

 private:
  http::status status_;
  std::string message_;
  std::string cause_;
  bool logged_ = false;
};

// 403 "Permission denied."
RespError permission_denied();

// Whether the database refused a value the statement carried (SQLSTATE class 22: too
// long for its column, not a number, a pattern it cannot read): the sender's mistake.
bool is_bad_value(const seaorm_db::DbErr& e);
// The status of a database failure: 400 for a refused value, 503 for a server away for
// now (its text says to repeat the request in a few seconds), else 500.
http::status database_status(const seaorm_db::DbErr& e);

// The usual result of a handler.
template <class T>
using HandlerResult = tl::expected<Success<T>, RespError>;

template <class T>
Response into_response(const HandlerResult<T>& result) {
  return result ? result->into_response() : result.error().into_response();
}

}  // namespace server::response

namespace server {
using response::ApiResponse;
using response::ErrorDetails;
using response::RespError;
using response::Success;
}  // namespace server
