#include "velmora_lib/qdrant.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <stop_token>
#include <tuple>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async_sync/group_wait.hpp"
#include "conf/config.hpp"
#include "tracing/tracing.hpp"
#include "utils/utf8.hpp"
#include "velmora_lib/install_secret.hpp"
#include "velmora_lib/lifecycle.hpp"
#include "velmora_lib/shell/runtime.hpp"
#include "velmora_lib/state.hpp"
#include "velmora_lib/utils/constants.hpp"
#include "velmora_lib/utils/moved_port.hpp"
#include "velmora_utils/listen_report.hpp"
#include "velmora_utils/path.hpp"
#include "velmora_utils/port.hpp"

namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace velmora_lib::qdrant {
namespace {

constexpr const char* kTarget = "velmora_lib::qdrant";
constexpr auto kRelayLimit = std::chrono::seconds(5);
// How long a start waits for the child to say it listens: it opens its storage first.
constexpr auto kListenLimit = std::chrono::seconds(120);
// The line with which the vector server says it listens on both its ports.
constexpr const char* kListening = "vector server listening";
using error::QdrantError;

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Owner-only whatever the file was before: it holds the server's key.
tl::expected<void, std::string> write_private_file(const fs::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return tl::unexpected(fmt::format("{}: {}", path.string(), std::strerror(errno)));
  ::fchmod(fd, 0600);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return tl::unexpected(fmt::format("{}: {}", path.string(), std::strerror(e)));
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return {};
}

void report_down(const shell::App& app, bool down) {
  if (auto state = app.try_state<state::AppState>()) state->server_state.services->set_down("qdrant", down);
}

asio::awaitable<void> restart_later(shell::App app);

// What the relay tells the start of one child: what its output said about its ports,
// whether it ended, and a wake-up once it said it listens or ended.
struct ChildStart {
  explicit ChildStart(const asio::any_io_executor& executor) : news(executor, 1) {}
  velmora_utils::port::ListenReport report{kListening};
  std::string how;  // its termination record, written before `ended` is set
  std::atomic<bool> ended{false};
  RelayEnded news;
};

// Called with the slot locked, for a child that ended without being asked to: reported,
// taken out of the slot and started again later.
void went_down(const shell::App& app, Qdrant& slot, const std::string& how) {
  TRACE_ERROR(kTarget, "qdrant abnormal termination, {}", how);
  slot.child.reset();
  report_down(app, true);
  shell::Runtime::get().spawn(restart_later(app), "qdrant restart");
}

// Appends the child's output to "qdrant.log" until its channel closes; an end that the
// shutdown did not ask for, once the child's start is no longer waiting for it, is
// reported and followed by a restart.
asio::awaitable<void> relay(shell::App app, std::shared_ptr<shell::CommandChild> child,
                            std::shared_ptr<shell::ChildEvents> events, std::shared_ptr<RelayEnded> ended,
                            std::shared_ptr<ChildStart> start) {
  const fs::path log_path = velmora_utils::path::app_log_dir(app.folders()) / "qdrant.log";
  const int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    TRACE_ERROR(kTarget, "open {} file error. {}", log_path.string(), std::strerror(errno));
    TRACE_WARN(kTarget, "will not record qdrant log");
  } else {
    ::fchmod(fd, 0600);
  }
  auto append = [fd](const std::string& bytes) {
    if (fd >= 0) (void)!::write(fd, bytes.data(), bytes.size());
  };
  for (;;) {
    // Named, not bound: g++ 12 mis-destroys a structured binding of a co_await result.
    auto awaited_ec = co_await events->async_receive(asio::as_tuple(asio::use_awaitable));
    auto& ec = std::get<0>(awaited_ec);
    auto& event = std::get<1>(awaited_ec);
    if (ec) break;
    switch (event.kind) {
      case shell::ChildEvent::Kind::Stdout:
      case shell::ChildEvent::Kind::Stderr:
        append(event.bytes);
        start->report.feed(event.bytes);
        if (start->report.listening()) start->news.try_send(boost::system::error_code());
        break;
      case shell::ChildEvent::Kind::Error: append(event.bytes); break;
      case shell::ChildEvent::Kind::Terminated: {
        append(shell::debug_text(event));
        ended->try_send(boost::system::error_code());
        start->how = shell::debug_text(event);
        start->ended.store(true);
        start->news.try_send(boost::system::error_code());
        auto slot = app.try_state<Qdrant>();
        if (!slot) break;
        auto guard = co_await slot->mutex.scoped_lock();
        // An end during the start is the start's to handle (its port may have been taken).
        if (slot->stopping || slot->child != child || slot->starting == child) break;
        went_down(app, *slot, shell::debug_text(event));
        break;
      }
    }
  }
  if (fd >= 0) ::close(fd);
  ended->try_send(boost::system::error_code());
}

// Called with the slot locked; the slot takes the new child's relay end.
tl::expected<std::shared_ptr<shell::CommandChild>, std::string> spawn_child(const shell::App& app, Qdrant& slot,
                                                                            std::shared_ptr<ChildStart> start) {
  const fs::path dir = velmora_utils::path::app_data_dir(app.folders(), {"qdrant"});
  auto sidecar = shell::Sidecar::resolve(app, "qdrant");
  if (!sidecar) return tl::unexpected(sidecar.error());
  sidecar->args({"--config-path", (dir / "config.yaml").string()}).current_dir(dir);
  auto spawned = sidecar->spawn();
  if (!spawned) return tl::unexpected(spawned.error());
  auto [events, child] = std::move(*spawned);
  TRACE_INFO(kTarget, "qdrant pid {}", child->pid());
  slot.relay_ended = std::make_shared<RelayEnded>(shell::Runtime::get().executor(), 1);
  shell::Runtime::get().spawn(relay(app, child, events, slot.relay_ended, std::move(start)), "qdrant log relay");
  return child;
}

// Until `signal` is sent, at most `limit`.
asio::awaitable<void> wait_for_signal(std::shared_ptr<RelayEnded> signal, std::chrono::seconds limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  (void)co_await async_sync::on_strand(signal->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                                       timer.async_wait(asio::as_tuple(asio::use_awaitable)));
}

// The same on a strand: the wait that wins cancels the other, which Asio allows only
// within one thread of execution (the runtime's executor has several threads).
asio::awaitable<void> wait_on_strand(std::shared_ptr<RelayEnded> signal, std::chrono::seconds limit) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_await asio::co_spawn(strand, wait_for_signal(std::move(signal), limit), asio::use_awaitable);
}

// Writes config.yaml on this run's ports (owner-only: it holds the key).
tl::expected<void, QdrantError> write_config(const fs::path& dir) {
  const QdrantConfig config = QdrantConfig::for_folder(dir);
  TRACE_INFO(kTarget, "qdrant config {}", config.debug_text());
  auto yaml = config.to_yaml();
  if (!yaml) return tl::unexpected(QdrantError(QdrantError::Kind::SerializeConfigErr, yaml.error()));
  if (auto w = write_private_file(dir / "config.yaml", *yaml); !w)
    return tl::unexpected(QdrantError(QdrantError::Kind::IoErr, w.error()));
  TRACE_INFO(kTarget, "generate qdrant config successfully");
  return {};
}

// What names the server's ports follows them to `ports`, where the start moved them: the
// gRPC port's QDRANT_URL and configured address (the clients'), and the HTTP port's
// commands. True when a port moved.
bool follow_moved_ports(const std::vector<velmora_utils::port::ServerPort>& ports) {
  namespace constants = utils::constants;
  bool moved = false;
  if (const std::uint16_t grpc = constants::QDRANT_PORT(), to = ports.at(0).port; to != grpc) {
    constants::qdrant_port().follow(grpc, to);
    utils::follow_in_environment("QDRANT_URL", grpc, to);
    conf::update_config([&](conf::Config& c) { c.qdrant_url = utils::with_moved_port(c.qdrant_url, grpc, to); });
    moved = true;
  }
  if (const std::uint16_t http = constants::QDRANT_HTTP_PORT(), to = ports.at(1).port; to != http) {
    constants::qdrant_http_port().follow(http, to);
    moved = true;
  }
  return moved;
}

// What one start of the child came to.
struct ChildStarted {
  enum class Kind {
    running,   // it runs (or another start's child does)
    given_up,  // the program is stopping, or another start took the slot
    ended,     // it ended by itself during its start
    refused,   // it could not be run at all
  } kind;
  std::string how;                     // ended: its termination record; refused: why
  std::optional<std::uint16_t> taken;  // ended: the port its own report says another program holds
};

// Starts the child on the ports of config.yaml and waits until it says it listens, ends,
// the program is asked to stop, or kListenLimit passes. A child cut short by a stop stays
// in its slot: the shutdown ends it in its order.
asio::awaitable<ChildStarted> start_child(shell::App app, std::shared_ptr<Qdrant> slot) {
  using Kind = ChildStarted::Kind;
  auto start = std::make_shared<ChildStart>(shell::Runtime::get().executor());
  std::shared_ptr<shell::CommandChild> child;
  {
    // Under the slot's lock, so that a very early end finds its child in the slot.
    auto guard = co_await slot->mutex.scoped_lock();
    if (slot->stopping || lifecycle::stop_asked()) co_return ChildStarted{Kind::given_up, {}, std::nullopt};
    if (slot->child) co_return ChildStarted{Kind::running, {}, std::nullopt};
    auto spawned = spawn_child(app, *slot, start);
    if (!spawned) co_return ChildStarted{Kind::refused, spawned.error(), std::nullopt};
    child = *spawned;
    slot->child = child;
    slot->starting = child;
  }
  {
    // Without the lock: the shutdown takes it to kill the child, which ends this wait.
    std::stop_callback wake(lifecycle::stop_token(), [start] { start->news.try_send(boost::system::error_code()); });
    if (!start->report.listening() && !start->ended.load()) {
      co_await wait_on_strand(std::shared_ptr<RelayEnded>(start, &start->news), kListenLimit);
    }
  }
  auto guard = co_await slot->mutex.scoped_lock();
  if (slot->starting == child) slot->starting.reset();
  const bool ours = slot->child == child;
  const bool ended = start->ended.load();
  if (ours && ended) slot->child.reset();  // an ended child holds the slot no longer
  if (slot->stopping || lifecycle::stop_asked() || !ours) co_return ChildStarted{Kind::given_up, {}, std::nullopt};
  if (!ended) {
    if (!start->report.listening())
      TRACE_WARN(kTarget, "qdrant {} did not say it listens within {} s; it is left to start", child->pid(),
                 kListenLimit.count());
    co_return ChildStarted{Kind::running, {}, std::nullopt};
  }
  co_return ChildStarted{Kind::ended, start->how, start->report.taken_port()};
}

// Starts the child on this run's ports. A child that ends because another program took
// one of its ports meanwhile (its own report names the port) is started again with that
// port moved to the next free one (kStartTries starts in all). True while a child runs;
// false when the program is stopping or the child ended by itself (its restart is then
// arranged).
asio::awaitable<tl::expected<bool, QdrantError>> launch(shell::App app, std::shared_ptr<Qdrant> slot) {
  using velmora_utils::port::StartFailure;
  const fs::path dir = velmora_utils::path::app_data_dir(app.folders(), {"qdrant"});
  bool running = false;
  std::optional<QdrantError> refused;
  velmora_utils::port::StartOn start = [&](const std::vector<velmora_utils::port::ServerPort>& ports)
      -> asio::awaitable<tl::expected<void, StartFailure>> {
    if (follow_moved_ports(ports)) {
      if (auto written = write_config(dir); !written) {
        refused = written.error();
        co_return tl::unexpected(StartFailure{written.error().display(), std::nullopt});
      }
    }
    auto started = co_await start_child(app, slot);
    switch (started.kind) {
      case ChildStarted::Kind::running: running = true; break;
      case ChildStarted::Kind::given_up: break;
      case ChildStarted::Kind::ended: co_return tl::unexpected(StartFailure{started.how, started.taken});
      case ChildStarted::Kind::refused:
        refused = QdrantError(QdrantError::Kind::Spawn, started.how);
        co_return tl::unexpected(StartFailure{started.how, std::nullopt});
    }
    co_return tl::expected<void, StartFailure>{};
  };
  const std::vector<velmora_utils::port::ServerPort> ports{{"qdrant gRPC", utils::constants::QDRANT_PORT()},
                                                           {"qdrant HTTP", utils::constants::QDRANT_HTTP_PORT()}};
  auto started = co_await velmora_utils::port::start_on_free_ports(ports, start);
  if (started) co_return running;
  if (refused) co_return tl::unexpected(*refused);
  auto guard = co_await slot->mutex.scoped_lock();
  if (slot->stopping || lifecycle::stop_asked()) co_return false;
  if (slot->child) co_return true;  // another start's child runs
  went_down(app, *slot, started.error());
  co_return false;
}

asio::awaitable<void> restart_later(shell::App app) {
  auto slot = app.try_state<Qdrant>();
  // Once the program is stopping, the shutdown ends the server: it is not started again.
  if (!slot || lifecycle::stop_asked()) co_return;
  std::chrono::milliseconds pause{0};
  {
    auto guard = co_await slot->mutex.scoped_lock();
    auto next = slot->restarts.next(std::chrono::steady_clock::now());
    if (!next) {
      TRACE_ERROR(kTarget, "qdrant is down: restarted {} times within {} s, not starting it again",
                  slot->restarts.policy().max_restarts, slot->restarts.policy().window.count());
      co_return;
    }
    pause = *next;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor, pause);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  auto launched = co_await launch(app, slot);
  if (!launched) {
    TRACE_ERROR(kTarget, "failed to restart qdrant, {}", launched.error().display());
    shell::Runtime::get().spawn(restart_later(app), "qdrant restart");
    co_return;
  }
  if (!*launched) co_return;
  TRACE_INFO(kTarget, "qdrant restarted");
  report_down(app, false);
}

}  // namespace

QdrantConfig QdrantConfig::for_folder(const fs::path& dir) {
  QdrantConfig c;
  c.storage.storage_path = dir / "data";
  c.storage.snapshots_path = dir / "snapshot";
  c.service.grpc_port = utils::constants::QDRANT_PORT();
  c.service.http_port = utils::constants::QDRANT_HTTP_PORT();
  c.service.api_key = conf::config()->qdrant_api_key;
  return c;
}

std::string QdrantConfig::debug_text() const {
  return fmt::format(
      "QdrantConfig {{ log_level: {}, storage: Stograge {{ storage_path: {}, snapshots_path: {} }}, service: "
      "ServiceConfig {{ host: {}, grpc_port: {}, http_port: {} }} }}",
      quoted(log_level), quoted(storage.storage_path.string()), quoted(storage.snapshots_path.string()),
      quoted(service.host), service.grpc_port, service.http_port);
}

tl::expected<std::string, std::string> QdrantConfig::to_yaml() const {
  for (const auto& p : {storage.storage_path.string(), storage.snapshots_path.string()})
    if (::utils::utf8::find_invalid(p)) return tl::unexpected("path is not valid UTF-8: " + p);
  YAML::Emitter out;
  out << YAML::BeginMap;
  out << YAML::Key << "log_level" << YAML::Value << log_level;
  out << YAML::Key << "storage" << YAML::Value << YAML::BeginMap;
  out << YAML::Key << "storage_path" << YAML::Value << storage.storage_path.string();
  out << YAML::Key << "snapshots_path" << YAML::Value << storage.snapshots_path.string();
  out << YAML::EndMap;
  out << YAML::Key << "service" << YAML::Value << YAML::BeginMap;
  out << YAML::Key << "host" << YAML::Value << service.host;
  out << YAML::Key << "grpc_port" << YAML::Value << service.grpc_port;
  out << YAML::Key << "http_port" << YAML::Value << service.http_port;
  if (!service.api_key.empty()) out << YAML::Key << "api_key" << YAML::Value << service.api_key;
  out << YAML::EndMap;
  out << YAML::EndMap;
  if (!out.good()) return tl::unexpected(out.GetLastError());
  return std::string(out.c_str()) + "\n";
}

tl::expected<void, QdrantError> QdrantConfig::start(const shell::App& app) {
  const fs::path dir = velmora_utils::path::app_data_dir(app.folders(), {"qdrant"});
  TRACE_INFO(kTarget, "qdrant data path {}", dir.string());
  app.fs_scope().allow_directory(dir, true);
  TRACE_INFO(kTarget, "Allow {} access permission result {} ", dir.string(), app.fs_scope().is_allowed(dir));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return tl::unexpected(QdrantError(QdrantError::Kind::IoErr, dir.string() + ": " + ec.message()));

  if (auto key = use_vector_server_key(app.folders()); !key)
    return tl::unexpected(QdrantError(QdrantError::Kind::IoErr, key.error()));
  if (auto written = write_config(dir); !written) return tl::unexpected(written.error());

  auto slot = std::make_shared<Qdrant>();
  if (!app.manage(slot)) slot = app.try_state<Qdrant>();  // started once per run
  auto started = shell::Runtime::get().block_on(
      [](shell::App app, std::shared_ptr<Qdrant> slot) -> asio::awaitable<tl::expected<bool, QdrantError>> {
        {
          auto guard = co_await slot->mutex.scoped_lock();
          if (slot->child) co_return true;
          slot->stopping = false;
        }
        co_return co_await launch(app, slot);
      }(app, slot));
  if (!started) return tl::unexpected(started.error());
  TRACE_INFO(kTarget, "qdrant log at {}", (velmora_utils::path::app_log_dir(app.folders()) / "qdrant.log").string());
  return {};
}

tl::expected<std::string, std::string> use_vector_server_key(const velmora_utils::AppHandle& app) {
  if (const auto configured = conf::config()->qdrant_api_key; !configured.empty()) return configured;
  auto key = install_secret(app, "QDRANT_API_KEY", "vector_server_key");
  if (key) conf::update_config([&](conf::Config& c) { c.qdrant_api_key = *key; });
  return key;
}

asio::awaitable<void> QdrantConfig::stop(shell::App app) {
  auto slot = app.try_state<Qdrant>();
  if (!slot) co_return;
  std::shared_ptr<RelayEnded> relay_ended;
  {
    auto guard = co_await slot->mutex.scoped_lock();
    slot->stopping = true;
    auto child = std::move(slot->child);
    slot->child.reset();
    if (!child) co_return;
    TRACE_INFO(kTarget, "kill {}", child->pid());
    if (auto killed = child->kill(); !killed) {
      TRACE_ERROR(kTarget, "stop qdrant error. {}", killed.error());
      co_return;
    }
    relay_ended = slot->relay_ended;
  }
  // The program ends shortly after this step; on a busy machine the relay can still be
  // reaping the child then, and "qdrant.log" would lose the record of its end. The relay
  // takes the slot's lock on the way, so the wait is made without it.
  if (!relay_ended) co_return;
  co_await wait_on_strand(relay_ended, kRelayLimit);
}

}  // namespace velmora_lib::qdrant
