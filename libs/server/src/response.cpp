#include "server/response.hpp"

#include "server/fault.hpp"

namespace server::response {

std::string ApiResponse::to_json_text() const {
  std::string out = success ? "{\"success\":true,\"data\":" : "{\"success\":false,\"data\":";
  out += data_json ? *data_json : "null";
  out += ",\"message\":";
  out += message ? nlohmann::json(*message).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) : "null";
  out += ",\"error\":";
  if (error) {
    out += "{\"code\":" + std::to_string(error->code) + ",\"message\":" +
           nlohmann::json(error->message).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}";
  } else {
    out += "null";
  }
  out += '}';
  return out;
}

RespError::RespError(http::status status, std::string message)
    : status_(answered_status(status, message)), message_(std::move(message)) {}

RespError RespError::with_context(http::status status, std::string context, std::string cause) {
  // A cause away for now is told, as it tells the caller what to do.
  const bool away = answered_status(status, cause) != status;
  const char* joint = context.ends_with('.') ? " " : ": ";
  RespError e(away ? answered_status(status, cause) : status, away ? context + joint + cause : std::move(context));
  e.cause_ = std::move(cause);
  return e;
}

ApiResponse RespError::to_api_response() const {
  const auto code = static_cast<unsigned>(status_);
  return ApiResponse{false, std::nullopt, message_,
                     ErrorDetails{static_cast<std::uint16_t>(code), std::string(reason_phrase(code))}};
}

Response RespError::into_response() const {
  Response r = json_text_response(status_, to_api_response().to_json_text());
  r.failure_logged = logged_;
  r.failure_text = message_;
  return r;
}

RespError permission_denied() { return RespError(http::status::forbidden, "Permission denied."); }

bool is_bad_value(const seaorm_db::DbErr& e) { return e.sqlstate.size() == 5 && e.sqlstate.compare(0, 2, "22") == 0; }

http::status database_status(const seaorm_db::DbErr& e) {
  if (is_bad_value(e)) return http::status::bad_request;
  return e.away() ? http::status::service_unavailable : http::status::internal_server_error;
}

}  // namespace server::response
