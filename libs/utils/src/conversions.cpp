/*
 * Keeps one process-wide set of live entries under a mutex: constructors join it, destructors
 * leave it, and stop_all signals the members and waits for the set to empty.
 */
#include "conversions.hpp"

#include <condition_variable>
#include <mutex>
#include <set>

namespace utils::convert_to::conversions {
namespace {

struct Running {
  std::mutex mutex;
  std::condition_variable ended;
  std::set<Entry*> entries;
  bool stopped = false;
};

Running& running() {
  static Running* r = new Running();  // outlives every static destructor
  return *r;
}

}  // namespace

Entry::Entry(std::stop_token caller) {
  {
    auto& r = running();
    std::lock_guard lock(r.mutex);
    refused_ = r.stopped;
    if (!refused_) r.entries.insert(this);
  }
  follow_.emplace(std::move(caller), Follow{own_});
}

Entry::~Entry() {
  follow_.reset();
  auto& r = running();
  std::lock_guard lock(r.mutex);
  // A refused entry was never inserted, so erase returns 0 and no waiter is woken.
  if (r.entries.erase(this) > 0) r.ended.notify_all();
}

bool stop_all(std::chrono::milliseconds limit) {
  auto& r = running();
  std::unique_lock lock(r.mutex);
  r.stopped = true;
  // Holding the mutex keeps these pointers valid, since a destructor needs it to remove its entry.
  for (auto* entry : r.entries) entry->stop();
  return r.ended.wait_for(lock, limit, [&] { return r.entries.empty(); });
}

}  // namespace utils::convert_to::conversions
