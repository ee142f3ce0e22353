#pragma once
// Gives a session's working memory back once its model has rested. Runs keep their
// working memory in the session's arena, which is what makes back-to-back runs fast, but
// after a burst of work the arena would stay at the burst's peak for the rest of the
// process. A thread of this object's own waits until no run has been going for `rest`
// after one ended, then calls `release` (typically a small run with
// RunOptions::release_arena), once per burst.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace onnx_runtime {

class IdleRelease {
 public:
  // `release` returns false when it could not give the memory back now (the model was
  // busy again); it is then tried once the next rest has passed.
  IdleRelease(std::chrono::milliseconds rest, std::function<bool()> release);
  ~IdleRelease();  // stops the thread and waits for it (and for a release under way)
  IdleRelease(const IdleRelease&) = delete;
  IdleRelease& operator=(const IdleRelease&) = delete;

  // Marks one run as going while it lives.
  class Run {
   public:
    explicit Run(IdleRelease& owner);
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

   private:
    IdleRelease& owner_;
  };

  // How many times `release` gave the memory back.
  std::size_t releases() const;

 private:
  using Clock = std::chrono::steady_clock;
  void watch(std::stop_token stop);

  const std::chrono::milliseconds rest_;
  const std::function<bool()> release_;
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::size_t going_ = 0;
  bool held_ = false;  // a run ended since the last release
  Clock::time_point last_end_{};
  std::size_t releases_ = 0;
  std::jthread thread_;  // last: it stops before the state it reads goes
};

}  // namespace onnx_runtime
