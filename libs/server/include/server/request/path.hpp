#pragma once
// Typed path parameters. A value that does not read is refused before any handler work,
// in plain text with status 400, as the routing framework refuses it.
#include <cstdint>
#include <string_view>

#include <tl/expected.hpp>

#include "server/http.hpp"

namespace server::request::path {

// The parameter `name` as a signed 64-bit decimal ("+7" and "-7" read; "1.5", "abc",
// blanks and values past 64 bits are refused with "Invalid URL: Cannot parse `<value>` to a `i64`").
tl::expected<std::int64_t, Response> i64_param(const RequestContext& ctx, std::string_view name);

}  // namespace server::request::path
