#pragma once
// A thin layer over spdlog: one process-wide log output, events with a target (the
// component that speaks) and a source line.
#include <string_view>
#include <utility>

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
// Line layout shared by every output: time, level, thread id, target and line, message.
inline constexpr const char* kPattern = "%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %t %v";

void emit(spdlog::level::level_enum level, std::string_view target, int line, std::string_view message);

template <typename... Args>
void event(spdlog::level::level_enum level, std::string_view target, int line, fmt::format_string<Args...> f,
           Args&&... args) {
  if (!spdlog::default_logger_raw()->should_log(level)) return;
  emit(level, target, line, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace tracing

#define TRACE_EVENT(level, target, ...) ::tracing::event(level, target, __LINE__, __VA_ARGS__)
#define TRACE_ERROR(target, ...) TRACE_EVENT(::spdlog::level::err, target, __VA_ARGS__)
#define TRACE_WARN(target, ...) TRACE_EVENT(::spdlog::level::warn, target, __VA_ARGS__)
#define TRACE_INFO(target, ...) TRACE_EVENT(::spdlog::level::info, target, __VA_ARGS__)
#define TRACE_DEBUG(target, ...) TRACE_EVENT(::spdlog::level::debug, target, __VA_ARGS__)
