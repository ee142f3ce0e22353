#pragma once
// Times that list filters take as text ("YYYY-MM-DD HH:MM:SS", read in the machine's
// local zone).
#include <string_view>

#include <tl/expected.hpp>

#include "server/response.hpp"
#include "utils/time.hpp"

namespace server::request::times {

// The text as a filter's time. One that does not read is the caller's mistake: 400 with
// the reader's text and the form `field` takes ("premature end of input: created_at_range
// takes times as YYYY-MM-DD HH:MM:SS").
tl::expected<utils::time::DateTime, RespError> filter_time(std::string_view text, std::string_view field);

}  // namespace server::request::times
