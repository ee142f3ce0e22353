#pragma once
// The owner of the three local model server processes (embedding, reranker, chat), each
// in its own slot. Starting a role ends the role's earlier process first and waits for
// the new one to answer its health route; stopping kills and reaps. A server that ends
// on its own once ready is reported at error level and started again like the vector
// server: with back-off, a bounded number of times per window, then reported down.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "async_sync/async_mutex.hpp"
#include "velmora_lib/llama/model.hpp"
#include "velmora_lib/restart_policy.hpp"
#include "velmora_lib/shell/app.hpp"
#include "velmora_lib/shell/child.hpp"
#include "velmora_lib/utils/init.hpp"  // LocalModelUrl
#include "velmora_utils/port.hpp"

namespace velmora_lib::llama::manager {

// "LocalModelUrl { embedding: \"...\", reranker: \"...\", chat: \"...\" }"
std::string debug_text(const LocalModelUrl& urls);

class LlamaManager : public std::enable_shared_from_this<LlamaManager> {
 public:
  LlamaManager();

  // Starts "llama-server" from beside the program for `type` and waits until it answers
  // "/health" with 2xx. A process that ends first, or no answer within the wait, is an
  // error (the process is then stopped); one that ends because another program took its
  // port meanwhile is started again on the next free port (a few times), and the role's
  // port and the endpoints that named it follow. A server already in the slot is killed
  // and reaped before the new one starts.
  boost::asio::awaitable<tl::expected<void, std::string>> start_model(shell::App app, model::ModelType type,
                                                                      std::string model_path, std::uint16_t port);
  // "No running model of type Chat" for an empty slot; "Failed to stop model: ..." when
  // the kill fails. The slot is empty afterwards either way.
  boost::asio::awaitable<tl::expected<void, std::string>> stop_model(model::ModelType type);
  // Embedding, reranker, chat in turn; failures are logged.
  boost::asio::awaitable<void> stop_all();
  // Whether the role's slot holds a process that has not ended.
  boost::asio::awaitable<bool> is_running(model::ModelType type);

  // "http://localhost:<port>/v1" for each role (whether or not it runs).
  LocalModelUrl local_model_url() const;

  // How long start_model waits for the health route (120 s).
  void set_ready_timeout(std::chrono::milliseconds timeout) { ready_timeout_ = timeout; }
  // The restart budget of each role (call before starting servers).
  void set_restart_policy(RestartPolicy policy);

 private:
  struct Slot {
    async_sync::AsyncMutex mutex;
    std::optional<model::ModelInfo> info;
    std::uint64_t generation = 0;  // moves on with every start and stop of the role
    std::string model_path;
    std::uint16_t port = 0;
    RestartBudget restarts;
  };
  Slot& slot(model::ModelType type);
  // Starts the role's server; with `only_generation`, only while no other start or stop
  // of the role came in between.
  boost::asio::awaitable<tl::expected<void, std::string>> launch(shell::App app, model::ModelType type,
                                                                 std::string model_path, std::uint16_t port,
                                                                 std::optional<std::uint64_t> only_generation);
  // One server of the role on `port`, waited for until ready; `taken` names the port
  // when it ended because another program held it.
  boost::asio::awaitable<tl::expected<void, velmora_utils::port::StartFailure>> start_once(
      shell::App app, model::ModelType type, const std::string& model_path, std::uint16_t port);
  boost::asio::awaitable<void> child_ended(shell::App app, model::ModelType type,
                                           std::shared_ptr<shell::CommandChild> child, std::string how);
  boost::asio::awaitable<void> restart_later(shell::App app, model::ModelType type, std::uint64_t generation);

  std::shared_ptr<Slot> embedding_;
  std::shared_ptr<Slot> reranker_;
  std::shared_ptr<Slot> chat_;
  std::chrono::milliseconds ready_timeout_{std::chrono::seconds(120)};
};

// Appends everything the server writes (and its end) to `log_path`, never truncating,
// and hands it to `report` when given. Runs detached; sets `exited` once the process has
// ended, then calls `on_end` with how it ended.
void recv_cmd_log(std::shared_ptr<shell::ChildEvents> events, std::string log_path,
                  std::shared_ptr<std::atomic<bool>> exited, std::function<void(std::string)> on_end = {},
                  std::shared_ptr<velmora_utils::port::ListenReport> report = nullptr);

}  // namespace velmora_lib::llama::manager
