/*
 * Keeps one llama-server process per role, each in a slot with its own lock, restart budget and
 * generation number. launch ends the old server, start_once spawns the new one and polls it until
 * it is ready, and relay logs its output and notices its end. An end after readiness goes through
 * child_ended to restart_later and back to launch. Starts and stops raise the generation, so a
 * restart waiting out its pause can tell that it was overtaken. The slot lock covers short steps
 * and is released before the long waits.
 */
#include "velmora_lib/llama/manager.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <tuple>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "blocking/pool.hpp"
#include "tracing/tracing.hpp"
#include "utils/http.hpp"
#include "utils/utf8.hpp"
#include "velmora_lib/lifecycle.hpp"
#include "velmora_lib/shell/runtime.hpp"
#include "velmora_utils/path.hpp"
#include "velmora_utils/port.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace velmora_lib::llama::manager {
namespace {

constexpr const char* kTarget = "velmora_lib::llama::manager";
// How long end_process waits for a killed server to be reaped before it goes on with a warning.
constexpr auto kReapWait = std::chrono::seconds(10);
// A restart given up because the role was started or stopped meanwhile.
constexpr std::string_view kSuperseded = "superseded by a newer start or stop";
constexpr std::string_view kStopped = "the program is stopping";

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// Waits until the relay has seen the process end (it is reaped by then).
asio::awaitable<bool> wait_exited(const std::shared_ptr<std::atomic<bool>>& exited, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The flag has no way to wake a waiter, so it is looked at every 20 ms.
  while (!exited->load()) {
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    co_await sleep_for(std::chrono::milliseconds(20));
  }
  co_return true;
}

// Kills the process of `info` and waits for it to be reaped, so that its port is free.
asio::awaitable<tl::expected<void, std::string>> end_process(model::ModelInfo info) {
  // A slot entry without a process has nothing to end and counts as success.
  if (!info.child) co_return tl::expected<void, std::string>{};
  auto killed = info.child->kill();
  if (!killed) co_return tl::unexpected(fmt::format("Failed to stop model: {}", killed.error()));
  // Running out of time is only logged. The kill was sent, so the caller still gets success.
  if (!co_await wait_exited(info.exited, kReapWait))
    TRACE_WARN(kTarget, "{} model server {} did not end within {} s", model::debug_name(info.type), info.child->pid(),
               std::chrono::duration_cast<std::chrono::seconds>(kReapWait).count());
  co_return tl::expected<void, std::string>{};
}

asio::awaitable<void> relay(std::shared_ptr<shell::ChildEvents> events, std::string log_path,
                            std::shared_ptr<std::atomic<bool>> exited,
                            std::shared_ptr<velmora_utils::port::ListenReport> report,
                            std::function<void(std::string)> on_end) {
  // Appending keeps the output of earlier runs, so the reason for a crash survives the restart. A
  // symbolic link in place of the log file is refused.
  const int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) TRACE_ERROR(kTarget, "open {} file error. {}", log_path, std::strerror(errno));
  // Without a file the output is still drained, so the child never blocks on a full pipe.
  auto append = [fd](const std::string& bytes) {
    // A failed write loses log text but must not stop the draining.
    if (fd >= 0) (void)!::write(fd, bytes.data(), bytes.size());
  };
  for (;;) {
    // Named, not bound: g++ 12 mis-destroys a structured binding of a co_await result.
    auto awaited_ec = co_await events->async_receive(asio::as_tuple(asio::use_awaitable));
    auto& ec = std::get<0>(awaited_ec);
    auto& event = std::get<1>(awaited_ec);
    if (ec) break;
    if (event.kind == shell::ChildEvent::Kind::Terminated) {
      append(shell::debug_text(event));
      // Set before on_end is called, so that what on_end starts already sees the process as ended.
      exited->store(true);
      // The exchange empties on_end, so the end is announced at most once.
      if (on_end) std::exchange(on_end, {})(shell::debug_text(event));
    } else {
      append(event.bytes);
      // The report gets the server's own output, from which start_once later learns whether the
      // port was taken.
      if (report && event.kind != shell::ChildEvent::Kind::Error) report->feed(event.bytes);
    }
  }
  // Also set when the channel closes without a Terminated event; wait_exited would otherwise wait
  // out its limit.
  exited->store(true);
  if (fd >= 0) ::close(fd);
}

// Polls "/health" until it answers 2xx, the process ends, or `limit` passes.
asio::awaitable<tl::expected<void, std::string>> wait_ready(model::ModelType type, std::uint16_t port,
                                                            std::shared_ptr<std::atomic<bool>> exited,
                                                            const std::string& log_path,
                                                            std::chrono::milliseconds limit) {
  const std::string url = fmt::format("http://127.0.0.1:{}/health", port);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Both flags are read before each probe, so a stop or a dead server ends the wait without
    // another request.
    if (lifecycle::stop_asked()) co_return tl::unexpected(std::string(kStopped));
    if (exited->load())
      co_return tl::unexpected(
          fmt::format("the {} model server ended before it was ready, see {}", model::debug_name(type), log_path));
    // Holds its own copy of the address, as it runs on the blocking pool while this coroutine is
    // suspended.
    auto probe = [url] {
      ::utils::http::Request request;
      request.url = url;
      request.connect_timeout = std::chrono::seconds(2);
      request.timeout = std::chrono::seconds(5);
      ::utils::http::Client client;
      return client.send(request);
    };
    auto answer = co_await blocking::run(probe);
    if (answer && answer->success()) co_return tl::expected<void, std::string>{};
    // Checked after the probe, so at least one request is made even with a very short limit. The
    // wait can pass the limit by the length of one probe.
    if (std::chrono::steady_clock::now() >= deadline)
      co_return tl::unexpected(fmt::format("the {} model server was not ready within {} s, see {}",
                                           model::debug_name(type),
                                           std::chrono::duration_cast<std::chrono::seconds>(limit).count(), log_path));
    co_await sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace

std::string debug_text(const LocalModelUrl& urls) {
  // Dumping as JSON adds the quotes and escapes those inside the text.
  auto q = [](const std::string& s) { return nlohmann::json(s).dump(); };
  return fmt::format("LocalModelUrl {{ embedding: {}, reranker: {}, chat: {} }}", q(urls.embedding), q(urls.reranker),
                     q(urls.chat));
}

// Returns at once; the relay runs on the shared runtime until the event channel closes.
void recv_cmd_log(std::shared_ptr<shell::ChildEvents> events, std::string log_path,
                  std::shared_ptr<std::atomic<bool>> exited, std::function<void(std::string)> on_end,
                  std::shared_ptr<velmora_utils::port::ListenReport> report) {
  shell::Runtime::get().spawn(relay(std::move(events), std::move(log_path), std::move(exited), std::move(report),
                                    std::move(on_end)),
                              "model server log");
}

LlamaManager::LlamaManager()
    : embedding_(std::make_shared<Slot>()), reranker_(std::make_shared<Slot>()), chat_(std::make_shared<Slot>()) {}

// The slots are created once in the constructor, so callers can keep the reference across their
// waits.
LlamaManager::Slot& LlamaManager::slot(model::ModelType type) {
  switch (type) {
    case model::ModelType::Embedding: return *embedding_;
    case model::ModelType::Reranker: return *reranker_;
    case model::ModelType::Chat: return *chat_;
  }
  return *chat_;
}

// Each role gets a fresh budget, so restarts counted so far are forgotten. No slot lock is taken
// here although restart_later uses the budget under it, so the policy belongs before the first
// start.
void LlamaManager::set_restart_policy(RestartPolicy policy) {
  for (Slot* s : {embedding_.get(), reranker_.get(), chat_.get()}) s->restarts = RestartBudget(policy);
}

asio::awaitable<tl::expected<void, std::string>> LlamaManager::start_model(shell::App app, model::ModelType type,
                                                                           std::string model_path, std::uint16_t port) {
  // Without an expected generation the start is unconditional and overtakes a pending restart.
  co_return co_await launch(std::move(app), type, std::move(model_path), port, std::nullopt);
}

// only_generation is set for automatic restarts: the launch goes ahead only if nobody has started
// or stopped the role since.
asio::awaitable<tl::expected<void, std::string>> LlamaManager::launch(shell::App app, model::ModelType type,
                                                                      std::string model_path, std::uint16_t port,
                                                                      std::optional<std::uint64_t> only_generation) {
  Slot& s = slot(type);
  std::optional<model::ModelInfo> previous;
  std::uint64_t generation = 0;
  {
    auto guard = co_await s.mutex.scoped_lock();
    if (only_generation && s.generation != *only_generation) co_return tl::unexpected(std::string(kSuperseded));
    // Raised under the same lock as the comparison, so of two restarts that expect generation 4
    // one moves it to 5 and the other is turned away. Path and port are stored with it for a later
    // restart.
    generation = ++s.generation;
    s.model_path = model_path;
    s.port = port;
    // Taking the entry out of the slot makes this call the one that ends the old process.
    // child_ended then finds another entry or none and does not treat the kill as a crash.
    previous.swap(s.info);
  }
  // The earlier server of this role still holds the port: end it first.
  if (previous) {
    if (auto ended = co_await end_process(*previous); !ended)
      TRACE_WARN(kTarget, "stop previous {} model server: {}", model::debug_name(type), ended.error());
  }
  // A server whose port another program took meanwhile starts again on the next free
  // port, and what names the port follows it there.
  using velmora_utils::port::StartFailure;
  // Captures by reference, which holds because it is awaited before this coroutine returns. It may
  // be called several times, each time with the port to try.
  velmora_utils::port::StartOn start = [&](const std::vector<velmora_utils::port::ServerPort>& ports)
      -> asio::awaitable<tl::expected<void, StartFailure>> {
    const std::uint16_t on = ports.front().port;
    if (on != port) {
      {
        auto guard = co_await s.mutex.scoped_lock();
        // A newer start or stop owns the slot now, and its port must not be overwritten. The empty
        // port says that this failure is not about a taken port.
        if (s.generation != generation) co_return tl::unexpected(StartFailure{std::string(kSuperseded), std::nullopt});
        s.port = on;
      }
      model::follow_moved_server(type, port, on);
      // The next move has to be told from here. If 8001 moves to 8002 and then to 8003, the second
      // call reports 8002 to 8003.
      port = on;
    }
    co_return co_await start_once(app, type, model_path, on);
  };
  const std::vector<velmora_utils::port::ServerPort> ports{{model::debug_name(type) + " model server", port}};
  auto started = co_await velmora_utils::port::start_on_free_ports(ports, start);
  if (!started) co_return tl::unexpected(started.error());
  co_return tl::expected<void, std::string>{};
}

// One attempt on one port. It returns success only once the server has answered its health check,
// and a failed attempt leaves no process of its own in the slot.
asio::awaitable<tl::expected<void, velmora_utils::port::StartFailure>> LlamaManager::start_once(
    shell::App app, model::ModelType type, const std::string& model_path, std::uint16_t port) {
  using Failure = velmora_utils::port::StartFailure;
  Slot& s = slot(type);
  auto sidecar = shell::Sidecar::resolve(app, "llama-server");
  if (!sidecar) {
    TRACE_ERROR(kTarget, "start {} model server failed, {}", model::debug_name(type), sidecar.error());
    co_return tl::unexpected(Failure{sidecar.error(), std::nullopt});
  }
  sidecar->args(model::get_args(type, model_path, port));
  const fs::path log_path = velmora_utils::path::app_log_dir(app.folders()) / model::log_file_name(type);
  model::ModelInfo info;
  {
    // Under the slot's lock, which the stop takes to end the server: the stop is asked
    // before it ends the servers, so a server is either not started or in its slot then.
    auto guard = co_await s.mutex.scoped_lock();
    if (lifecycle::stop_asked()) co_return tl::unexpected(Failure{std::string(kStopped), std::nullopt});
    auto spawned = sidecar->spawn();
    if (!spawned) {
      TRACE_ERROR(kTarget, "start {} model server failed, {}", model::debug_name(type), spawned.error());
      co_return tl::unexpected(Failure{spawned.error(), std::nullopt});
    }
    info.log_path = ::utils::utf8::lossy(log_path.string());
    info.child = spawned->second;
    info.type = type;
    // Held weakly, so that the callback does not keep the manager alive.
    std::weak_ptr<LlamaManager> self = weak_from_this();
    // The relay starts before the slot is filled, but child_ended needs the slot's lock and so
    // cannot look before the entry is in place. It runs as a task of its own, which leaves the
    // relay free to finish while a restart is pending.
    recv_cmd_log(
        spawned->first, info.log_path, info.exited,
        [self, app, type, child = info.child](std::string how) {
          if (auto manager = self.lock())
            shell::Runtime::get().spawn(manager->child_ended(app, type, child, std::move(how)), "model server end");
        },
        info.report);
    s.info = info;
  }

  // The lock is free during this wait, so that stop_model can take the entry and end a server that
  // is still loading.
  auto ready = co_await wait_ready(type, port, info.exited, info.log_path, ready_timeout_);
  if (ready) {
    // An end seen before this point is the readiness check's to report.
    auto guard = co_await s.mutex.scoped_lock();
    // Deciding under the lock leaves no gap. If the end was seen before, ready stays false and
    // child_ended keeps quiet; if it comes later, child_ended finds ready set and restarts the
    // server.
    if (info.exited->load())
      ready = tl::unexpected(fmt::format("the {} model server ended right after it was ready, see {}",
                                         model::debug_name(type), info.log_path));
    else if (s.info && s.info->child == info.child) s.info->ready = true;
  }
  if (!ready) {
    // A server the stop ended, or whose wait it cut short, did not fail.
    if (lifecycle::stop_asked()) {
      TRACE_INFO(kTarget, "{} model server start ended with the stop", model::debug_name(type));
      ready = tl::unexpected(std::string(kStopped));
    } else {
      TRACE_ERROR(kTarget, "{}", ready.error());
    }
    std::optional<model::ModelInfo> failed;
    {
      auto guard = co_await s.mutex.scoped_lock();
      // Only this attempt's own process is taken. After a stop or a newer start the slot holds
      // nothing or another child, which must be left alone.
      if (s.info && s.info->child == info.child) failed.swap(s.info);
    }
    if (failed) (void)co_await end_process(*failed);
    // The relay has read all the output once the process has ended. The server has one
    // port, which is then the one taken.
    const bool taken = info.exited->load() && info.report->port_taken();
    co_return tl::unexpected(Failure{ready.error(), taken ? std::optional(port) : std::nullopt});
  }
  TRACE_INFO(kTarget, "{} model server ready on port {}", model::debug_name(type), port);
  co_return tl::expected<void, Failure>{};
}

// Tells an unexpected end from an intended one by the slot: the entry must still hold this very
// child and be marked ready.
asio::awaitable<void> LlamaManager::child_ended(shell::App app, model::ModelType type,
                                                std::shared_ptr<shell::CommandChild> child, std::string how) {
  Slot& s = slot(type);
  std::uint64_t generation = 0;
  {
    auto guard = co_await s.mutex.scoped_lock();
    // Stopped, replaced or never ready: not this watcher's to report.
    if (!s.info || s.info->child != child || !s.info->ready) co_return;
    // is_running now answers no, and the launch that follows finds no previous server to end. The
    // generation stays, so the restart is still valid.
    s.info.reset();
    generation = s.generation;
  }
  TRACE_ERROR(kTarget, "{} model server {} ended unexpectedly, {}", model::debug_name(type), child->pid(), how);
  co_await restart_later(std::move(app), type, generation);
}

// Waits as the budget says and launches again with the path and port last stored. It calls itself
// after a failed try until the budget gives no further pause.
asio::awaitable<void> LlamaManager::restart_later(shell::App app, model::ModelType type, std::uint64_t generation) {
  Slot& s = slot(type);
  std::chrono::milliseconds pause{0};
  std::string model_path;
  std::uint16_t port = 0;
  {
    auto guard = co_await s.mutex.scoped_lock();
    // Checked before the budget is asked, so an overtaken restart does not use up a try.
    if (s.generation != generation) co_return;
    auto next = s.restarts.next(std::chrono::steady_clock::now());
    if (!next) {
      TRACE_ERROR(kTarget, "{} model server is down: restarted {} times within {} s, not starting it again",
                  model::debug_name(type), s.restarts.policy().max_restarts, s.restarts.policy().window.count());
      co_return;
    }
    // Copied under the lock, because a new start may change the slot during the pause. launch
    // compares the generation again afterwards.
    pause = *next;
    model_path = s.model_path;
    port = s.port;
  }
  co_await sleep_for(pause);
  // Once the program is stopping, the shutdown ends the servers: none is started again.
  if (lifecycle::stop_asked()) co_return;
  auto started = co_await launch(app, type, model_path, port, generation);
  if (started) {
    TRACE_INFO(kTarget, "{} model server restarted", model::debug_name(type));
  } else if (started.error() != kSuperseded) {
    // A superseded restart is neither logged as a failure nor tried again, since the newer start
    // or stop decides now.
    TRACE_ERROR(kTarget, "failed to restart {} model server, {}", model::debug_name(type), started.error());
    // The failed launch raised the generation by one: called with 4, it left 5, and the next try
    // must expect 5. A start or stop in between makes it 6 or more, and the retry gives up.
    co_await restart_later(std::move(app), type, generation + 1);
  }
}

// Takes the entry out under the lock and ends the process outside it, so others can use the slot
// while the kill is awaited.
asio::awaitable<tl::expected<void, std::string>> LlamaManager::stop_model(model::ModelType type) {
  Slot& s = slot(type);
  std::optional<model::ModelInfo> taken;
  {
    auto guard = co_await s.mutex.scoped_lock();
    // Raised even when nothing runs, which calls off a restart still waiting out its pause.
    ++s.generation;
    taken.swap(s.info);
  }
  if (!taken) co_return tl::unexpected(fmt::format("No running model of type {}", model::debug_name(type)));
  co_return co_await end_process(*taken);
}

// Ends the servers one after another. A role that is not running or cannot be stopped is logged,
// and the next one still gets its turn.
asio::awaitable<void> LlamaManager::stop_all() {
  static const std::pair<model::ModelType, const char*> kOrder[] = {{model::ModelType::Embedding, "embedding"},
                                                                    {model::ModelType::Reranker, "reranker"},
                                                                    {model::ModelType::Chat, "chat"}};
  for (const auto& [type, name] : kOrder) {
    if (auto stopped = co_await stop_model(type); !stopped)
      TRACE_INFO(kTarget, "Failed to stop {} model: {}", name, stopped.error());
  }
}

asio::awaitable<bool> LlamaManager::is_running(model::ModelType type) {
  Slot& s = slot(type);
  auto guard = co_await s.mutex.scoped_lock();
  // A server that is still loading counts as running, as ready is not asked for. The exited flag
  // covers the time between the end of a process and the clearing of its slot.
  const bool running = s.info && s.info->child && !s.info->exited->load();
  co_return running;
}

LocalModelUrl LlamaManager::local_model_url() const {
  // The port comes from model::port and not from the slot, so no lock is needed and an address is
  // given even for a role that is not running.
  auto url = [](model::ModelType type) { return fmt::format("http://localhost:{}/v1", model::port(type)); };
  return {url(model::ModelType::Embedding), url(model::ModelType::Reranker), url(model::ModelType::Chat)};
}

}  // namespace velmora_lib::llama::manager
