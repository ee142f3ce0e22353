#pragma once
// The real watch service of synced folders for tests, on a thread of its own: started
// over a job queue on construction, stopped on destruction at the latest. Link target
// test_support_local_sync.
#include <chrono>
#include <memory>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "local_sync/folder_sync.hpp"
#include "pipeline_job/apalis.hpp"

namespace test_support {

class RunningLocalSync {
 public:
  // Throws std::runtime_error when the service does not start.
  explicit RunningLocalSync(const pipeline_job::ApalisConn& queue, local_sync::Options options = {});
  ~RunningLocalSync();
  RunningLocalSync(const RunningLocalSync&) = delete;
  RunningLocalSync& operator=(const RunningLocalSync&) = delete;

  const std::shared_ptr<local_sync::LocalSync>& service() const { return service_; }
  // LocalSync::add_folder, waited for.
  void add_folder(local_sync::FolderBase base);
  // Stops the service; whether it ended within `limit`. The thread ends either way.
  bool stop(std::chrono::seconds limit = std::chrono::seconds(30));

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread runner_;
  std::shared_ptr<local_sync::LocalSync> service_;
  bool stopped_ = false;
};

}  // namespace test_support
