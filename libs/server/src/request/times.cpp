#include "server/request/times.hpp"

#include <string>

namespace server::request::times {

tl::expected<utils::time::DateTime, RespError> filter_time(std::string_view text, std::string_view field) {
  auto t = utils::time::parse_time_chrono(text);
  if (!t) {
    return tl::unexpected(RespError(http::status::bad_request,
                                    t.error() + ": " + std::string(field) + " takes times as YYYY-MM-DD HH:MM:SS"));
  }
  return *t;
}

}  // namespace server::request::times
