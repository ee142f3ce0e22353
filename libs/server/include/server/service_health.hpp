#pragma once
// Which of the services the program runs beside the API are down right now, for the
// health route to report. Safe to use from any thread.
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace server {

class ServiceHealth {
 public:
  void set_down(const std::string& service, bool down);
  // The services that are down, in name order.
  std::vector<std::string> down() const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> down_;
};

}  // namespace server
