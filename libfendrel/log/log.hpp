#pragma once
// The library's log: one output for the whole process, configured from the
// environment by the first parse that logs and fixed from then on. Each log
// source is named by its full dotted name, which appears in every line.

#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

namespace libfendrel {

// Re-reads LEXAVO_LOG_PATH and LEXAVO_LOG_LEVEL. Called at the start of every
// parse; the values only matter until the first log line of the process.
void init_logging();

// The named log source. Never fails: without a usable output it logs nowhere.
std::shared_ptr<spdlog::logger> logger(std::string_view name);

// Writes `message` with the failure's description on the lines after it, as
// one record.
void log_failure(spdlog::logger& log, spdlog::level::level_enum level, std::string_view message,
                 std::string_view failure_description);

}  // namespace libfendrel
