#pragma once
// How a failure is answered and logged, by whose it is (utils::Fault): the caller's 400,
// a setting's 424, an outside service's garbage 502, one away for now 503, one too slow
// 504, the program's own 500. Only the program's own failures are errors in the log; the
// rest are warnings, for the owner or the caller to act on.
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <spdlog/common.h>

#include "server/http.hpp"
#include "tracing/tracing.hpp"
#include "utils/fault.hpp"

namespace server {

http::status fault_status(utils::Fault fault);

// The status a handler's failure of `status` answers: a 500 whose text says to repeat the
// request soon (utils::says_repeat_soon) met a cause away for now, whoever built it.
http::status answered_status(http::status status, std::string_view text);

// The level of the one line a failed answer of `status` is logged at: a refused request
// (4xx) and a peer's failure (502, 503, 504) warn, any other 5xx errs, the rest inform.
spdlog::level::level_enum failure_level(unsigned status);

// The level of a handler's own line about the failure it answers, told by its text: a
// cause away for now (utils::says_repeat_soon) only traces, as the answer's line says it
// once with the request it refused; any other failure is the program's own, an error.
spdlog::level::level_enum handler_failure_level(std::string_view line);

template <typename... Args>
void trace_failure(std::string_view target, int line, fmt::format_string<Args...> f, Args&&... args) {
  // An error is the least verbose level either line may take.
  if (!tracing::enabled(spdlog::level::err, target)) return;
  const std::string text = fmt::format(f, std::forward<Args>(args)...);
  const auto level = handler_failure_level(text);
  if (tracing::enabled(level, target)) tracing::emit(level, target, line, text);
}

}  // namespace server

// A handler's line about the failure it answers with (server::handler_failure_level).
#define TRACE_FAILURE(target, ...) ::server::trace_failure(target, __LINE__, __VA_ARGS__)
