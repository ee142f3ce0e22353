#pragma once
// The watch service's shared state: the database monitor sends each poll's folder
// knowledge bases (or the query's error) over a bounded channel to the processor, which
// alone keeps the roots, their watches and their periodic syncs.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "fs_watch/watcher.hpp"
#include "local_sync/folder_sync.hpp"
#include "seaorm_db/entities/knowledge_base.hpp"
#include "seaorm_db/error.hpp"

namespace local_sync {

inline constexpr const char* kTarget = "local_sync::folder_sync";

using KnowledgeBases = std::vector<seaorm_db::entities::knowledge_base::Model>;
// One poll's folder knowledge bases as the database returned them, and when the poll
// began: a root handed over since (add_folder) may be missing from it and stays.
struct Scan {
  KnowledgeBases bases;
  std::chrono::steady_clock::time_point begun;
};
// One poll's outcome: its scan, or the database's error.
using KbMessage = std::variant<Scan, seaorm_db::DataBaseErr>;
using KbChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, KbMessage)>;
inline constexpr std::size_t kKbChannelCapacity = 100;

// A watched root's events, from the watcher's thread to the root's receiver task. An
// error code instead of an event ends the receiver once the events before it are handled.
using EventChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, fs_watch::Event)>;
inline constexpr std::size_t kEventChannelCapacity = 100;

// The knowledge-base channel, monitor to processor.
std::shared_ptr<KbChannel> setup_channel(const boost::asio::any_io_executor& executor);

// A root's periodic task: its timer, and whether the root left the list.
struct Periodic {
  explicit Periodic(const boost::asio::strand<boost::asio::any_io_executor>& strand) : timer(strand) {}
  boost::asio::steady_timer timer;
  bool stopped = false;
};

struct Root {
  std::int64_t id = 0;
  std::string name;
  std::int64_t user_id = 0;
  std::int64_t team_id = 0;
  std::optional<std::string> path;
  bool watched = false;
  std::shared_ptr<EventChannel> events;  // while watched
  std::shared_ptr<Periodic> periodic;    // none when not started
  std::chrono::steady_clock::time_point since;  // when the service took it
};

struct LocalSync::State : std::enable_shared_from_this<LocalSync::State> {
  State(boost::asio::any_io_executor executor, pipeline_job::ApalisConn conn, Options opts);

  boost::asio::strand<boost::asio::any_io_executor> strand;
  pipeline_job::ApalisConn queue;
  Options options;
  std::shared_ptr<KbChannel> channel;
  std::unique_ptr<fs_watch::Watcher> watcher;  // made at the start, used on the strand
  std::atomic<bool> stopping{false};
  std::atomic<int> running{0};
  boost::asio::steady_timer monitor_timer;
  std::map<std::int64_t, Root> roots;  // the processor's, on the strand
  // Lock files older than this are left from an earlier run of the program.
  const std::filesystem::file_time_type started = std::filesystem::file_time_type::clock::now();

  // The database monitor (monitor.cpp).
  void spawn_db_monitor();
  boost::asio::awaitable<void> monitor_database();
  boost::asio::awaitable<void> handle_successful_query(Scan scan);
  boost::asio::awaitable<void> handle_failed_query(seaorm_db::DataBaseErr error);

  // The knowledge-base processor (processor.cpp).
  void spawn_kb_processor();
  boost::asio::awaitable<void> process_knowledge_bases();
  void process_kb_changes(const Scan& scan);
  void handle_new_kbs(const std::vector<Root>& found);
  void handle_removed_kbs(const std::vector<std::int64_t>& gone);
  boost::asio::awaitable<void> run_periodic(Root root);

  // Watches and their events (watch.cpp).
  void setup_watch(Root& root);
  boost::asio::awaitable<void> receive_events(Root root);
  // Ends the root's receiver after the events already sent.
  void end_events(const Root& root);
  // `sync_after_lock`: a change came while a sync held the folder; kept by the receiver.
  void handle_fs_event(const std::string& path, std::int64_t user_id, std::int64_t team_id,
                       const fs_watch::Event& event, bool& sync_after_lock);
};

}  // namespace local_sync
