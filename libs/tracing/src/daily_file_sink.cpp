/*
 * Appends formatted events to one file per UTC day, choosing the file anew from the time of each
 * event. The base sink calls sink_it_ and flush_ with its mutex held, so the open stream, its name
 * and the loss counter need no lock here.
 */
#include "tracing/daily_file_sink.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fmt/format.h>
#include <spdlog/common.h>

namespace tracing {

DailyFileSink::DailyFileSink(std::filesystem::path folder, std::string prefix)
    : folder_(std::move(folder)), prefix_(std::move(prefix)) {
  open_for(spdlog::log_clock::now());
}

DailyFileSink::~DailyFileSink() {
  if (file_ != nullptr) std::fclose(file_);
}

std::string DailyFileSink::file_name(const std::string& prefix, spdlog::log_clock::time_point when) {
  const std::time_t t = spdlog::log_clock::to_time_t(when);
  // tm_year counts from 1900 and tm_mon from 0: 2 March 2025 arrives as 125 and 2.
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  return fmt::format("{}.{:04}-{:02}-{:02}", prefix, utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
}

void DailyFileSink::open_for(spdlog::log_clock::time_point when) {
  std::string name = file_name(prefix_, when);
  if (name == current_name_ && file_ != nullptr) return;
  // Owner-only: request lines can carry what a user typed.
  const int fd = ::open((folder_ / name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  // The mode given to open applies only to a file it creates; this narrows one that existed
  // already.
  if (fd >= 0) ::fchmod(fd, 0600);
  std::FILE* next = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
  if (next == nullptr && fd >= 0) ::close(fd);
  if (next == nullptr) {
    if (file_ == nullptr) throw spdlog::spdlog_ex("cannot create log file " + (folder_ / name).string(), errno);
    // current_name_ keeps the old day, so the next event tries the new day's file again.
    return;  // keep writing to yesterday's file rather than lose events
  }
  if (file_ != nullptr) std::fclose(file_);
  file_ = next;
  current_name_ = std::move(name);
}

void DailyFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  open_for(msg.time);
  spdlog::memory_buf_t formatted;
  if (lost_ > 0) {
    // Written ahead of the event, which goes out with it.
    const std::string note = fmt::format("{} log events were lost: they could not be written to {}", lost_,
                                         folder_.string());
    const spdlog::details::log_msg warning(msg.time, spdlog::source_loc{}, msg.logger_name, spdlog::level::warn,
                                           note);
    formatter_->format(warning, formatted);
  }
  // Note and event share one buffer, so they go out in a single write.
  formatter_->format(msg, formatted);
  std::fwrite(formatted.data(), 1, formatted.size(), file_);
  // stdio buffers the bytes, so a full disk may show only at the flush.
  if (std::fflush(file_) == 0 && std::ferror(file_) == 0) {
    lost_ = 0;
    return;
  }
  // The event (and any note before it) is dropped; the stream is ready for the next one.
  const int cause = errno;
  std::clearerr(file_);
  // Only the first loss of a run prints; three failures leave the counter at 3 for the next note.
  if (lost_++ == 0)
    std::fprintf(stderr, "The log cannot be written to %s (%s): its events are lost until it can\n",
                 folder_.c_str(), std::strerror(cause));
}

void DailyFileSink::flush_() {
  if (file_ != nullptr) std::fflush(file_);
}

}  // namespace tracing
