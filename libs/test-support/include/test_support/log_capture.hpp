/*
 * Swaps the default spdlog logger for one that writes to an in-memory ring buffer, and puts the
 * previous one back on destruction. Queries parse the buffered lines anew at each call, with
 * messages(), contains() and count_prefix() all building on events(). Nested captures must end in
 * reverse order, as each restores the logger it found.
 */
#pragma once
// Captures the events the process-wide logger writes while alive, split into level,
// target and message (the target's source line dropped).
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

namespace test_support {

struct LogEvent {
  std::string level;   // "trace", "debug", "info", "warning", "error"
  std::string target;  // the component module that spoke
  std::string message;
};

class LogCapture {
 public:
  // Once `capacity` events are held, each new one pushes out the oldest, so a small buffer can
  // lose early messages.
  explicit LogCapture(std::size_t capacity = 8192)
      : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(capacity)), old_(spdlog::default_logger()) {
    sink_->set_pattern("%l|%v");
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    // A new logger starts at info level and would drop debug and trace events.
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  ~LogCapture() { spdlog::set_default_logger(old_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogEvent> events() const {
    std::vector<LogEvent> out;
    for (auto line : sink_->last_formatted()) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      LogEvent e;
      // Level names hold no bar, so the first one is the separator and later bars stay in the
      // message.
      auto bar = line.find('|');
      e.level = line.substr(0, bar);
      std::string rest = bar == std::string::npos ? std::string() : line.substr(bar + 1);
      // "target:line: message"
      auto colon = rest.find(": ");
      auto head = rest.substr(0, colon);
      // For "a::b:42: x: y" the first ": " ends the head "a::b:42", whose last colon precedes the
      // line number, giving target "a::b" and message "x: y".
      auto last = head.rfind(':');
      e.target = last == std::string::npos ? head : head.substr(0, last);
      e.message = colon == std::string::npos ? rest : rest.substr(colon + 2);
      out.push_back(std::move(e));
    }
    return out;
  }
  // The messages of every event, in order.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (auto& e : events()) out.push_back(e.message);
    return out;
  }
  bool contains(const std::string& message) const {
    auto m = messages();
    return std::find(m.begin(), m.end(), message) != m.end();
  }
  std::size_t count_prefix(const std::string& prefix) const {
    auto m = messages();
    return static_cast<std::size_t>(
        std::count_if(m.begin(), m.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> old_;
};

}  // namespace test_support
