#pragma once
// The library's log: one output for the whole process, configured from the
// environment by the first parse that logs and fixed from then on. Each log
// source is named by its full dotted name, which appears in every line.

#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

#include "entry/libfendrel.h"

namespace libfendrel {

// The program's own logging, when it takes the records (see fendrel_set_log_handler):
// the library's output is then left alone.
using LogHandler = void (*)(void* context, int level, const char* source, const char* message,
                            graal_isolatethread_t* parse_thread);
void set_log_handler(LogHandler handler, void* context);

// The parse the calling thread works for, named by the handle of the thread that called
// parse_file; every record logged meanwhile carries it, also from worker threads.
graal_isolatethread_t* current_parse();
class ParseScope {
public:
    explicit ParseScope(graal_isolatethread_t* parse);
    ~ParseScope();
    ParseScope(const ParseScope&) = delete;
    ParseScope& operator=(const ParseScope&) = delete;

private:
    graal_isolatethread_t* outer_;
};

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
