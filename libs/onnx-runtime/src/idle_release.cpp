/*
 * A background thread calls a release callback once no run has been going for the whole rest
 * period. Run guards count runs under the mutex and wake the thread as they end. The thread then
 * waits out the rest and starts over if a run intervenes.
 */
#include "onnx_runtime/idle_release.hpp"

#include <utility>

namespace onnx_runtime {

IdleRelease::IdleRelease(std::chrono::milliseconds rest, std::function<bool()> release)
    : rest_(rest), release_(std::move(release)), thread_([this](std::stop_token stop) { watch(stop); }) {}

IdleRelease::~IdleRelease() {
  thread_.request_stop();
  thread_.join();
}

IdleRelease::Run::Run(IdleRelease& owner) : owner_(owner) {
  std::lock_guard lock(owner_.mutex_);
  ++owner_.going_;
}

IdleRelease::Run::~Run() {
  {
    std::lock_guard lock(owner_.mutex_);
    --owner_.going_;
    owner_.held_ = true;
    owner_.last_end_ = Clock::now();
  }
  owner_.wake_.notify_all();
}

std::size_t IdleRelease::releases() const {
  std::lock_guard lock(mutex_);
  return releases_;
}

void IdleRelease::watch(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, stop, [this] { return held_ && going_ == 0; });
    if (stop.stop_requested()) return;
    const auto due = last_end_ + rest_;
    // A run that starts, or ends, before the rest is over puts the release off.
    if (wake_.wait_until(lock, stop, due, [this, due] { return going_ > 0 || last_end_ + rest_ > due; })) continue;
    if (stop.stop_requested()) return;
    held_ = false;
    // The callback runs without the mutex, so runs can start and end meanwhile. Since held_ is
    // already cleared, a run ending during the callback sets it again and earns another release.
    lock.unlock();
    const bool released = release_();
    lock.lock();
    if (released) {
      ++releases_;
    } else {
      held_ = true;
      last_end_ = Clock::now();
    }
  }
}

}  // namespace onnx_runtime
