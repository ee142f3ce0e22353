#pragma once
// One line for every answer whose status is not 200: method, path (no query), status
// with reason phrase, the time until the response head was ready and a failure's reply
// text. Its level is the answer's kind (server::failure_level); a failure its handler has
// logged already only traces. For a cause away for now it is the request's one line.
#include <chrono>
#include <string>

#include <spdlog/common.h>

#include "server/http.hpp"

namespace server::middlewares::log_error_resp {

inline constexpr const char* kTarget = "server::middlewares::log_error_resp";

asio::awaitable<Response> log_error_response(RequestContext& ctx, const Handler& next);

spdlog::level::level_enum line_level(unsigned status, bool failure_logged);

// "850ns", "12.5µs", "12.5ms", "1.25s".
std::string format_duration(std::chrono::nanoseconds elapsed);

}  // namespace server::middlewares::log_error_resp
