#include "tracing/tracing.hpp"

#include <atomic>
#include <mutex>

#include <spdlog/sinks/stdout_sinks.h>

namespace tracing {
namespace {
std::atomic<bool> g_installed{false};
std::mutex g_install_mutex;
}  // namespace

bool installed() { return g_installed.load(); }
void mark_installed() { g_installed.store(true); }

bool install_stdout(std::string_view level) {
  std::lock_guard lock(g_install_mutex);
  if (g_installed.load()) return false;
  auto logger = std::make_shared<spdlog::logger>("velmora", std::make_shared<spdlog::sinks::stdout_sink_mt>());
  logger->set_pattern(kPattern, spdlog::pattern_time_type::utc);
  logger->set_level(spdlog::level::from_str(std::string(level)));
  logger->flush_on(spdlog::level::trace);
  spdlog::set_default_logger(logger);
  g_installed.store(true);
  return true;
}

void emit(spdlog::level::level_enum level, std::string_view target, int line, std::string_view message) {
  spdlog::default_logger_raw()->log(level, "{}:{}: {}", target, line, message);
}

}  // namespace tracing
