#include "seaorm_db/log_err.hpp"

namespace seaorm_db::detail {

bool error_logging_enabled() { return spdlog::default_logger_raw()->should_log(spdlog::level::err); }

void log_error_text(const std::string& text) {
  spdlog::default_logger_raw()->log(spdlog::source_loc{__FILE__, __LINE__, "log_err"}, spdlog::level::err,
                                    "error: {}", text);
}

}  // namespace seaorm_db::detail
