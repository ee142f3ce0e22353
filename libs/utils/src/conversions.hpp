#pragma once
// The conversions running in this process, so that the program's end stops them all:
// each holds an entry for its whole run (its temporary folders included), whose stop
// token fires when the caller's does or when every conversion is stopped.
#include <chrono>
#include <optional>
#include <stop_token>

namespace utils::convert_to::conversions {

class Entry {
 public:
  explicit Entry(std::stop_token caller);
  ~Entry();
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;

  // Every conversion was stopped before this one began: it must not run.
  bool refused() const { return refused_; }
  std::stop_token token() const { return own_.get_token(); }
  void stop() { own_.request_stop(); }

 private:
  struct Follow {
    std::stop_source target;
    void operator()() { target.request_stop(); }
  };
  std::stop_source own_;
  bool refused_ = false;
  std::optional<std::stop_callback<Follow>> follow_;
};

// Stops every running conversion and refuses new ones; returns once the running ones
// have ended, at most after `limit`. False when some still run then.
bool stop_all(std::chrono::milliseconds limit);

}  // namespace utils::convert_to::conversions
