#pragma once
// A thin layer over spdlog: one process-wide log output, events with a target (the
// component that speaks) and a source line.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace tracing {

// True once install() or the shell's own logging has set the process-wide output.
bool installed();
// Marks the process-wide output as installed (for loggers set up elsewhere).
void mark_installed();
// Installs a compact one-line stdout output at `level` ("error", "warn", "info",
// "debug", "trace") without colours. Returns false when one is installed already.
bool install_stdout(std::string_view level);
// Line layout shared by every output: UTC time with microseconds, the level right-aligned
// in five characters (coloured where the output colours), thread id, then
// "target:line: message" as emitted.
inline constexpr const char* kPattern = "%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %t %v";
std::unique_ptr<spdlog::formatter> make_formatter();

// Installs `sinks` as the process-wide output. The most verbose level written is
// `default_level`, lowered per target prefix by `target_levels`. Returns false when an
// output is installed already.
bool install(std::vector<spdlog::sink_ptr> sinks, spdlog::level::level_enum default_level,
             std::map<std::string, spdlog::level::level_enum> target_levels = {});
// Whether an event of `target` at `level` passes the target filter.
bool enabled(spdlog::level::level_enum level, std::string_view target);

void emit(spdlog::level::level_enum level, std::string_view target, int line, std::string_view message);
// Writes out whatever the outputs still hold (before the process ends on its own terms).
void flush();

template <typename... Args>
void event(spdlog::level::level_enum level, std::string_view target, int line, fmt::format_string<Args...> f,
           Args&&... args) {
  if (!enabled(level, target)) return;
  emit(level, target, line, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace tracing

#define TRACE_EVENT(level, target, ...) ::tracing::event(level, target, __LINE__, __VA_ARGS__)
#define TRACE_ERROR(target, ...) TRACE_EVENT(::spdlog::level::err, target, __VA_ARGS__)
#define TRACE_WARN(target, ...) TRACE_EVENT(::spdlog::level::warn, target, __VA_ARGS__)
#define TRACE_INFO(target, ...) TRACE_EVENT(::spdlog::level::info, target, __VA_ARGS__)
#define TRACE_DEBUG(target, ...) TRACE_EVENT(::spdlog::level::debug, target, __VA_ARGS__)
#define TRACE_TRACE(target, ...) TRACE_EVENT(::spdlog::level::trace, target, __VA_ARGS__)
// For failures the process cannot go on from; shown with the ERROR flag.
#define TRACE_CRITICAL(target, ...) TRACE_EVENT(::spdlog::level::critical, target, __VA_ARGS__)
