/*
 * Logs database error texts under one target, at debug level when the server is away and at error
 * level otherwise.
 */
#include "seaorm_db/log_err.hpp"

#include "tracing/tracing.hpp"

namespace seaorm_db::detail {

constexpr const char* kTarget = "seaorm_db";

bool error_logging_enabled() { return tracing::enabled(spdlog::level::err, kTarget); }

void log_error_text(const std::string& text, bool away) {
  TRACE_EVENT(away ? spdlog::level::debug : spdlog::level::err, kTarget, "error: {}", text);
}

}  // namespace seaorm_db::detail
