#include "server/request/path.hpp"

#include <string>

#include "conf/value_parsers.hpp"

namespace server::request::path {

tl::expected<std::int64_t, Response> i64_param(const RequestContext& ctx, std::string_view name) {
  const std::string* value = ctx.param(name);
  if (!value) {
    return tl::unexpected(text_response(http::status::internal_server_error,
                                        "No path parameter named `" + std::string(name) + "` was matched"));
  }
  auto id = conf::parse::signed_number(*value);
  if (!id) {
    return tl::unexpected(
        text_response(http::status::bad_request, "Invalid URL: Cannot parse `" + *value + "` to a `i64`"));
  }
  return *id;
}

}  // namespace server::request::path
