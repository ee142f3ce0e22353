#pragma once
// A log file per UTC day: "<prefix>.YYYY-MM-DD" in a folder, opened for appending; the
// first event of a new UTC day goes to the new day's file. Events that cannot be written
// (a full disk) are lost, said once on standard error, and counted in a warning line
// written with the first event that can be written again.
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include <spdlog/sinks/base_sink.h>

namespace tracing {

class DailyFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Throws spdlog::spdlog_ex when today's file cannot be created.
  DailyFileSink(std::filesystem::path folder, std::string prefix);
  ~DailyFileSink() override;
  static std::string file_name(const std::string& prefix, spdlog::log_clock::time_point when);

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  void open_for(spdlog::log_clock::time_point when);
  std::filesystem::path folder_;
  std::string prefix_;
  std::string current_name_;
  std::FILE* file_ = nullptr;
  std::size_t lost_ = 0;  // events not written since the last one that was
};

}  // namespace tracing
