#pragma once
// How a failure is answered and logged, by whose it is (utils::Fault): the caller's 400,
// a setting's 424, an outside service's garbage 502, one away for now 503, one too slow
// 504, the program's own 500. Only the program's own failures are errors in the log; the
// rest are warnings, for the owner or the caller to act on.
#include <string_view>

#include <spdlog/common.h>

#include "server/http.hpp"
#include "utils/fault.hpp"

namespace server {

http::status fault_status(utils::Fault fault);

// The status a handler's failure of `status` answers: a 500 whose text says to repeat the
// request soon (utils::says_repeat_soon) met a cause away for now, whoever built it.
http::status answered_status(http::status status, std::string_view text);

// The level of the one line a failed answer of `status` is logged at: a refused request
// (4xx) and a peer's failure (502, 503, 504) warn, any other 5xx errs, the rest inform.
spdlog::level::level_enum failure_level(unsigned status);

}  // namespace server
