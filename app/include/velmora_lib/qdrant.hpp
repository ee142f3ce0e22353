#pragma once
// The vector server run beside the program: its folder and configuration file, the child
// process in a slot that the shutdown empties, and the relay of its output into
// "qdrant.log".
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <tl/expected.hpp>

#include "async_sync/async_mutex.hpp"
#include "velmora_lib/error.hpp"
#include "velmora_lib/restart_policy.hpp"
#include "velmora_lib/shell/app.hpp"
#include "velmora_lib/shell/child.hpp"

namespace velmora_lib::qdrant {

struct Stograge {
  std::filesystem::path storage_path;
  std::filesystem::path snapshots_path;
};

struct ServiceConfig {
  std::string host = "127.0.0.1";
  std::uint16_t grpc_port = 0;
  std::uint16_t http_port = 0;
  std::string api_key;  // never shown in the debug text
};

struct QdrantConfig {
  std::string log_level = "INFO";
  Stograge storage;
  ServiceConfig service;

  // The configuration for the vector-server folder `dir`, on this run's two ports, with
  // the configured key.
  static QdrantConfig for_folder(const std::filesystem::path& dir);
  std::string debug_text() const;
  // The YAML text; an error for paths that are not valid UTF-8.
  tl::expected<std::string, std::string> to_yaml() const;

  // Prepares the folder, writes config.yaml (owner-only: it holds the key), starts the
  // child, registers its slot and starts the log relay; waits until the child says it
  // listens (at most two minutes), not until it is ready. A child whose port another
  // program took meanwhile is started again on the next free port, a few times, and
  // QDRANT_URL and the HTTP port follow it there. A child that ends by itself is reported
  // and started again.
  static tl::expected<void, error::QdrantError> start(const shell::App& app);
  // Takes the child out of its slot, kills it and waits (at most five seconds) until the
  // relay has written the child's last output and its termination to "qdrant.log";
  // nothing is restarted afterwards.
  static boost::asio::awaitable<void> stop(shell::App app);
};

// One message once the log relay has ended (the child's termination recorded).
using RelayEnded = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// The key of the program's own vector server: QDRANT_API_KEY when set, else a key of
// this installation (made once, kept 0600). Also made the configured key, so that every
// client of the server presents it.
tl::expected<std::string, std::string> use_vector_server_key(const velmora_utils::AppHandle& app);

// The child-process slot, registered once as managed state.
struct Qdrant {
  async_sync::AsyncMutex mutex;
  std::shared_ptr<shell::CommandChild> child;
  std::shared_ptr<RelayEnded> relay_ended;  // of the child in the slot
  // The child whose start waits to hear that it listens: its end is the start's to handle.
  std::shared_ptr<shell::CommandChild> starting;
  bool stopping = false;  // set by the shutdown: an end is then expected
  RestartBudget restarts;
};

}  // namespace velmora_lib::qdrant
