#include "local_wake.hpp"

#include <mutex>
#include <vector>

namespace pipeline_job::local_wake {
namespace {

struct Entry {
  const storage::Backend* backend;
  const Subscription* subscription;
  const Wake* wake;
};

std::mutex registry_mutex;
std::vector<Entry>& registry() {
  static std::vector<Entry> entries;
  return entries;
}

}  // namespace

Subscription::Subscription(const storage::Backend* backend, Wake wake) : backend_(backend), wake_(std::move(wake)) {
  std::lock_guard lock(registry_mutex);
  registry().push_back({backend_, this, &wake_});
}

Subscription::~Subscription() {
  std::lock_guard lock(registry_mutex);
  std::erase_if(registry(), [this](const Entry& e) { return e.subscription == this; });
}

// The wakes run under the lock, so none runs after its subscription has ended; they
// only post to their monitor's strand.
void pushed(const storage::Backend* backend, std::string_view job_type) {
  std::lock_guard lock(registry_mutex);
  for (const auto& e : registry())
    if (e.backend == backend) (*e.wake)(job_type);
}

}  // namespace pipeline_job::local_wake
