#pragma once
// Keeps every synced folder (a root knowledge base with `is_folder`) in step: a database
// monitor polls the folder knowledge bases and hands each result over a bounded channel
// to the knowledge-base processor. A root seen for the first time has a stale lock file
// cleared, then gets a watch and a periodic task that queues a folder-sync job. A failed
// document keeps its row and id: the sync retries it, and drops it only once its file
// changes or goes. Every relevant change in the folder
// queues one job for its root, unless a sync holds the folder. A root that leaves the
// list loses its watch and its task. A folder's base created through the API is handed
// to the service at once (`add_folder`), so its watch begins with the base.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "fs_watch/watcher.hpp"
#include "pipeline_job/apalis.hpp"

namespace local_sync {

struct Options {
  std::chrono::milliseconds debounce{2000};
};

// A top folder's knowledge base: its id and name, its owner's ids and the folder.
struct FolderBase {
  std::int64_t id = 0;
  std::string name;
  std::int64_t user_id = 0;
  std::int64_t team_id = 0;
  std::string path;
};

class LocalSync {
 public:
  // Opens the watcher, then starts the monitor and the processor on `executor`; the
  // watcher's failure is the error. The queue handle is opened once and reused for
  // every job.
  static tl::expected<std::shared_ptr<LocalSync>, std::string> start(boost::asio::any_io_executor executor,
                                                                     pipeline_job::ApalisConn queue,
                                                                     Options options = {});
  // Stops polling, the periodic tasks and the watcher; returns when none of them runs.
  boost::asio::awaitable<void> stop();
  // A top folder's base was just created: the service takes it now as it takes a base
  // its scan finds for the first time (a stale lock cleared, the watch begun, the
  // periodic sync started with the first sync queued at once), not at its next scan. A
  // base it knows already changes nothing, nor does any after its stop. Returns once
  // the watch is set up.
  boost::asio::awaitable<void> add_folder(FolderBase base);

  struct State;

 private:
  explicit LocalSync(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Whether a change of these paths can change what a sync finds: not only the lock or
// marker file, not only files of unsupported types.
bool is_relevant(const fs_watch::Event& event);

// Queues one folder-sync job for the folder with its owner's ids. Blocking.
void send_sync_task(const pipeline_job::ApalisConn& queue, const std::string& path, std::int64_t user_id,
                    std::int64_t team_id);

}  // namespace local_sync
