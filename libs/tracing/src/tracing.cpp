/*
 * Sends events from the whole process through spdlog's default logger. An event first passes
 * enabled(), which checks the logger's level and then the target prefixes, and emit() then escapes
 * control bytes and adds target and line. install() sets up sinks, prefixes and logger once; later
 * calls are refused.
 */
#include "tracing/tracing.hpp"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>
#include <shared_mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace tracing {
namespace {
std::atomic<bool> g_installed{false};
std::mutex g_install_mutex;
// Shared by the threads that log, held alone only while install() replaces the prefixes.
std::shared_mutex g_filter_mutex;
std::map<std::string, spdlog::level::level_enum, std::less<>> g_target_levels;

// "TRACE", "DEBUG", " INFO", " WARN", "ERROR": upper case, right-aligned in five.
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    static constexpr std::string_view kNames[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR", "ERROR", "  OFF"};
    // The level's number is the index, so the names must keep spdlog's order; critical (5) also
    // reads ERROR.
    const auto name = kNames[static_cast<int>(msg.level)];
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};
}  // namespace

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  // The flag has to be known before set_pattern, which compiles the pattern and would not
  // recognise "%*" otherwise.
  formatter->add_flag<LevelFlag>('*').set_pattern(kPattern);
  return formatter;
}

bool install(std::vector<spdlog::sink_ptr> sinks, spdlog::level::level_enum default_level,
             std::map<std::string, spdlog::level::level_enum> target_levels) {
  // Makes the check and the later store one step, so of two simultaneous installs one gets false.
  std::lock_guard lock(g_install_mutex);
  if (g_installed.load()) return false;
  for (auto& sink : sinks) sink->set_formatter(make_formatter());
  auto logger = std::make_shared<spdlog::logger>("velmora", sinks.begin(), sinks.end());
  logger->set_level(default_level);
  // Trace is the lowest level, so each event logged is flushed at once.
  logger->flush_on(spdlog::level::trace);
  {
    std::unique_lock filter(g_filter_mutex);
    g_target_levels.clear();
    for (auto& [target, level] : target_levels) g_target_levels.emplace(target, level);
  }
  spdlog::set_default_logger(logger);
  g_installed.store(true);
  return true;
}

// A prefix can only hide more, never let through what the logger's level stops. With
// "noisy_driver" at err, a debug event of "noisy_driver::query" is dropped; where several prefixes
// match, the strictest decides.
bool enabled(spdlog::level::level_enum level, std::string_view target) {
  if (!spdlog::default_logger_raw()->should_log(level)) return false;
  std::shared_lock filter(g_filter_mutex);
  for (auto& [prefix, limit] : g_target_levels)
    if (target.substr(0, prefix.size()) == prefix && level < limit) return false;
  return true;
}

bool installed() { return g_installed.load(); }
void mark_installed() { g_installed.store(true); }

bool install_stdout(std::string_view level) {
  // spdlog turns an unknown level name into off, which silences the output.
  return install({std::make_shared<spdlog::sinks::stdout_sink_mt>()}, spdlog::level::from_str(std::string(level)));
}

namespace {

// Takes an unsigned char so that UTF-8 bytes from 0x80 up do not count as negative, hence as
// control bytes.
bool is_control(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n') || c == 0x7f; }

// Control bytes an outside text may carry (a NUL, a terminal escape) written as "\xNN",
// so that the log stays text a reader and its tools can take; tabs and line breaks stay.
std::string escaped_controls(std::string_view message) {
  std::string out;
  out.reserve(message.size() + 8);
  for (unsigned char c : message) {
    if (is_control(c)) fmt::format_to(std::back_inserter(out), "\\x{:02x}", c);
    else out.push_back(static_cast<char>(c));
  }
  return out;
}

}  // namespace

void emit(spdlog::level::level_enum level, std::string_view target, int line, std::string_view message) {
  const bool plain = std::none_of(message.begin(), message.end(), [](char c) { return is_control(static_cast<unsigned char>(c)); });
  if (plain) {
    // The message is passed as an argument, so braces in it are not read as format fields.
    spdlog::default_logger_raw()->log(level, "{}:{}: {}", target, line, message);
  } else {
    spdlog::default_logger_raw()->log(level, "{}:{}: {}", target, line, escaped_controls(message));
  }
}

void flush() { spdlog::default_logger_raw()->flush(); }

}  // namespace tracing
