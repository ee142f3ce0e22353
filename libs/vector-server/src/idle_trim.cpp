/*
 * Hands free heap memory back to the system once writes have paused for quiet_. touch() moves the
 * deadline and a background thread waits it out, so closely spaced writes share one trim.
 */
#include "vector_server/idle_trim.hpp"

#include <malloc.h>

namespace vector_server {

IdleTrim::IdleTrim(std::chrono::milliseconds quiet) : quiet_(quiet), thread_([this] { loop(); }) {}

IdleTrim::~IdleTrim() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void IdleTrim::touch() {
  std::lock_guard lock(mu_);
  last_ = std::chrono::steady_clock::now();
  if (!pending_) {
    pending_ = true;
    wake_.notify_all();
  }
}

void IdleTrim::loop() {
  std::unique_lock lock(mu_);
  while (!stop_) {
    if (!pending_) {
      wake_.wait(lock, [&] { return stop_ || pending_; });
      continue;
    }
    if (wake_.wait_until(lock, last_ + quiet_, [&] { return stop_; })) return;
    if (std::chrono::steady_clock::now() < last_ + quiet_) continue;  // written meanwhile
    pending_ = false;
    // Unlocked so touch() need not wait for the trim; a touch meanwhile sets pending_ again and
    // earns another.
    lock.unlock();
    ::malloc_trim(0);
    lock.lock();
  }
}

}  // namespace vector_server
