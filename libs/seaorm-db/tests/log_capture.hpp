/*
 * Swaps spdlog's default logger for one that writes to an in-memory ring, and puts the former one
 * back on destruction.
 */
#pragma once
// Captures what the default logger writes while alive, as "level|target: message"
// (the source line number left out so expectations survive edits).
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

class LogCapture {
 public:
  // The ring holds 4096 lines; beyond that the oldest are lost and counts come out low.
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096)), old_(spdlog::default_logger()) {
    sink_->set_pattern("%l|%v");
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  // Overlapping captures must end in reverse order of creation, or a finished one's logger is put
  // back.
  ~LogCapture() { spdlog::set_default_logger(old_); }
  std::vector<std::string> lines() const { return sink_->last_formatted(); }
  int count(const std::string& line) const {
    auto l = lines();
    return static_cast<int>(std::count_if(l.begin(), l.end(), [&](const std::string& s) {
      auto t = s;
      while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
      return without_line_number(t) == line;
    }));
  }

  // "err|seaorm_db:9: text" -> "err|seaorm_db: text".
  static std::string without_line_number(std::string s) {
    // Removes the first colon and digits that are followed by another colon: in "err|seaorm_db:9:
    // text" the colon is at 13 and end stops at 15, so ":9" goes.
    for (std::size_t colon = s.find(':'); colon != std::string::npos; colon = s.find(':', colon + 1)) {
      std::size_t end = colon + 1;
      while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
      if (end > colon + 1 && end < s.size() && s[end] == ':') return s.erase(colon, end - colon);
    }
    return s;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> old_;
};
