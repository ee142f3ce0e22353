#pragma once
// The level of the client's own line about a failed call. One that may pass (the server
// away, busy or slow) is the caller's to say once, with the request it failed: the client
// only traces it. Any other is an error.
#include <spdlog/common.h>

#include "vector_db/error.hpp"

namespace vector_db::detail {

inline spdlog::level::level_enum failure_level(const Error& error) {
  return error.may_pass() ? spdlog::level::debug : spdlog::level::err;
}

}  // namespace vector_db::detail
