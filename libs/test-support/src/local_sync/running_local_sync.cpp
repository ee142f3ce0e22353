#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "test_support/local_sync.hpp"

namespace test_support {

RunningLocalSync::RunningLocalSync(const pipeline_job::ApalisConn& queue, local_sync::Options options)
    : work_(boost::asio::make_work_guard(io_)), runner_([this] { io_.run(); }) {
  auto started = local_sync::LocalSync::start(io_.get_executor(), queue, options);
  if (!started) {
    stop();
    throw std::runtime_error("the watch service did not start: " + started.error());
  }
  service_ = *started;
}

RunningLocalSync::~RunningLocalSync() { stop(); }

void RunningLocalSync::add_folder(local_sync::FolderBase base) {
  boost::asio::co_spawn(io_, service_->add_folder(std::move(base)), boost::asio::use_future).get();
}

bool RunningLocalSync::stop(std::chrono::seconds limit) {
  if (stopped_) return true;
  stopped_ = true;
  bool ended = true;
  if (service_) {
    auto stopping = boost::asio::co_spawn(io_, service_->stop(), boost::asio::use_future);
    ended = stopping.wait_for(limit) == std::future_status::ready;
  }
  work_.reset();
  io_.stop();
  runner_.join();
  return ended;
}

}  // namespace test_support
