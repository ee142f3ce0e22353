#include "velmora_lib/qdrant.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "tracing/tracing.hpp"
#include "utils/utf8.hpp"
#include "velmora_lib/shell/runtime.hpp"
#include "velmora_lib/utils/constants.hpp"
#include "velmora_utils/path.hpp"

namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace velmora_lib::qdrant {
namespace {

constexpr const char* kTarget = "velmora_lib::qdrant";
// How long the stop waits for the relay to record the killed child's end.
constexpr auto kRelayLimit = std::chrono::seconds(5);
using error::QdrantError;

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

tl::expected<void, std::string> write_file(const fs::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return tl::unexpected(fmt::format("{}: {}", path.string(), std::strerror(errno)));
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

// Appends the child's output to "qdrant.log" until its channel closes.
asio::awaitable<void> relay(shell::App app, fs::path log_path, std::shared_ptr<shell::ChildEvents> events,
                            std::shared_ptr<RelayEnded> ended) {
  const int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    TRACE_ERROR(kTarget, "open {} file error. {}", log_path.string(), std::strerror(errno));
    TRACE_WARN(kTarget, "will not record qdrant log");
    events->close();
    ended->try_send(boost::system::error_code());
    co_return;
  }
  auto append = [fd](const std::string& bytes) { (void)!::write(fd, bytes.data(), bytes.size()); };
  for (;;) {
    auto [ec, event] = co_await events->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    switch (event.kind) {
      case shell::ChildEvent::Kind::Stdout:
      case shell::ChildEvent::Kind::Stderr:
      case shell::ChildEvent::Kind::Error:
        append(event.bytes);
        break;
      case shell::ChildEvent::Kind::Terminated:
        if (event.signal && *event.signal != SIGKILL) {
          TRACE_ERROR(kTarget, "qdrant abnormal termination");
          if (auto slot = app.try_state<Qdrant>()) {
            auto guard = co_await slot->mutex.scoped_lock();
            slot->child.reset();
          }
        }
        append(shell::debug_text(event));
        break;
    }
  }
  ::close(fd);
  ended->try_send(boost::system::error_code());
}

}  // namespace

QdrantConfig QdrantConfig::for_folder(const fs::path& dir) {
  QdrantConfig c;
  c.storage.storage_path = dir / "data";
  c.storage.snapshots_path = dir / "snapshot";
  c.service.grpc_port = utils::constants::QDRANT_PORT();
  c.service.http_port = utils::constants::QDRANT_HTTP_PORT();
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

  const QdrantConfig config = for_folder(dir);
  TRACE_INFO(kTarget, "qdrant config {}", config.debug_text());
  auto yaml = config.to_yaml();
  if (!yaml) return tl::unexpected(QdrantError(QdrantError::Kind::SerializeConfigErr, yaml.error()));
  const fs::path config_path = dir / "config.yaml";
  if (auto w = write_file(config_path, *yaml); !w) return tl::unexpected(QdrantError(QdrantError::Kind::IoErr, w.error()));
  TRACE_INFO(kTarget, "generate qdrant config successfully");

  auto sidecar = shell::Sidecar::resolve(app, "qdrant");
  if (!sidecar) return tl::unexpected(QdrantError(QdrantError::Kind::Spawn, sidecar.error()));
  sidecar->args({"--config-path", config_path.string()}).current_dir(dir);
  auto spawned = sidecar->spawn();
  if (!spawned) return tl::unexpected(QdrantError(QdrantError::Kind::Spawn, spawned.error()));
  auto [events, child] = std::move(*spawned);
  TRACE_INFO(kTarget, "qdrant pid {}", child->pid());
  auto slot = std::make_shared<Qdrant>();
  slot->child = child;
  auto ended = std::make_shared<RelayEnded>(shell::Runtime::get().executor(), 1);
  slot->relay_ended = ended;
  if (!app.manage(slot)) {
    // Started once per run; a second start keeps the first slot and ends its own child.
    (void)child->kill();
  }

  const fs::path log_path = velmora_utils::path::app_log_dir(app.folders()) / "qdrant.log";
  TRACE_INFO(kTarget, "qdrant log at {}", log_path.string());
  shell::Runtime::get().spawn(relay(app, log_path, events, ended), "qdrant log relay");
  return {};
}

asio::awaitable<void> QdrantConfig::stop(shell::App app) {
  auto slot = app.try_state<Qdrant>();
  if (!slot) co_return;
  auto guard = co_await slot->mutex.scoped_lock();
  auto child = std::move(slot->child);
  slot->child.reset();
  if (!child) co_return;
  TRACE_INFO(kTarget, "kill {}", child->pid());
  if (auto killed = child->kill(); !killed) {
    TRACE_ERROR(kTarget, "stop qdrant error. {}", killed.error());
    co_return;
  }
  // The program ends shortly after this step; on a busy machine the relay can still be
  // reaping the child then, and "qdrant.log" would lose the record of its end.
  if (!slot->relay_ended) co_return;
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer limit(co_await asio::this_coro::executor, kRelayLimit);
  (void)co_await (slot->relay_ended->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                  limit.async_wait(asio::as_tuple(asio::use_awaitable)));
}

}  // namespace velmora_lib::qdrant
