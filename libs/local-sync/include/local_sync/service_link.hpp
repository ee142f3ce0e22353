#pragma once
// The API's way to the watch service of synced folders. The API serves requests before
// the service runs (the service opens its own job queue first), so the routes hold this
// link from the start and the program attaches the service once it has started. Until
// then, and once it has stopped, a new folder is left to the service's scans: its first
// one reads every folder base.
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>

#include "local_sync/folder_sync.hpp"

namespace local_sync {

class ServiceLink {
 public:
  void attach(std::weak_ptr<LocalSync> service);
  // LocalSync::add_folder of the attached service; nothing without one.
  boost::asio::awaitable<void> add_folder(FolderBase base) const;

 private:
  mutable std::mutex mutex_;
  std::weak_ptr<LocalSync> service_;
};

}  // namespace local_sync
