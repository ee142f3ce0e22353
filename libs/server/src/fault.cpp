/*
 * Maps kinds of failure to HTTP statuses and statuses to log levels, so that answers and logs
 * treat a failure alike.
 */
#include "server/fault.hpp"

namespace server {

http::status fault_status(utils::Fault fault) {
  using utils::Fault;
  switch (fault) {
    case Fault::Input: return http::status::bad_request;
    case Fault::Setting: return http::status::failed_dependency;
    case Fault::Garbage: return http::status::bad_gateway;
    case Fault::Away: return http::status::service_unavailable;
    case Fault::TimedOut: return http::status::gateway_timeout;
    // A program fault, like a value outside the enum, ends as 500 below.
    case Fault::Program: break;
  }
  return http::status::internal_server_error;
}

// Only a 500 is ever changed: if its text says to repeat soon, it becomes 503.
http::status answered_status(http::status status, std::string_view text) {
  if (status != http::status::internal_server_error || !utils::says_repeat_soon(text)) return status;
  return fault_status(utils::Fault::Away);
}

spdlog::level::level_enum failure_level(unsigned status) {
  // These three are tested before the general 5xx rule, which would log them as errors.
  if (status == 502 || status == 503 || status == 504) return spdlog::level::warn;
  if (status >= 500) return spdlog::level::err;
  if (status >= 400) return spdlog::level::warn;
  return spdlog::level::info;
}

spdlog::level::level_enum handler_failure_level(std::string_view line) {
  return utils::says_repeat_soon(line) ? spdlog::level::debug : spdlog::level::err;
}

}  // namespace server
