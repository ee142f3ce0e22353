#pragma once
// Background work that writes to the database (job workers, the folder watcher) and so
// has to stop before the database server does. Each starter registers how to stop it.
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace velmora_lib::background {

class BackgroundWork {
 public:
  using Stop = std::function<boost::asio::awaitable<void>()>;
  // False once stop_all has begun (a start that raced the shutdown): the caller must not
  // start the work, since what it needs may already be gone.
  [[nodiscard]] bool add(std::string name, Stop stop);
  // Stops every registered piece of work at once, waiting at most `limit` for them all
  // (one stuck piece costs the bound once, and the others still stop meanwhile).
  boost::asio::awaitable<void> stop_all(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<std::pair<std::string, Stop>> work_;
};

}  // namespace velmora_lib::background
