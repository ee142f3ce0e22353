#pragma once
// Texts as they appear in log forms of records: double-quoted, with quotes,
// backslashes and control characters escaped.
#include <string>
#include <string_view>

namespace tracing {

std::string debug_quote(std::string_view text);

}  // namespace tracing
