/*
 * Keeps the names of services marked down behind one mutex; readers get a copy made under the
 * lock.
 */
#include "server/service_health.hpp"

namespace server {

void ServiceHealth::set_down(const std::string& service, bool down) {
  std::lock_guard lock(mutex_);
  if (down) down_.insert(service);
  else down_.erase(service);
}

std::vector<std::string> ServiceHealth::down() const {
  std::lock_guard lock(mutex_);
  return {down_.begin(), down_.end()};
}

}  // namespace server
