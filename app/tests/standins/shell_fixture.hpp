#pragma once
// A shell application for the command tests: its own data, log and program folders
// below a temporary root, the configuration from the program's environment template,
// the stand-in model server beside the "program", and a page that records every
// channel message.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "conf/config.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"
#include "velmora_lib/shell/app.hpp"
#include "velmora_lib/shell/bridge.hpp"
#include "velmora_lib/shell/commands.hpp"
#include "velmora_lib/shell/runtime.hpp"
#include "velmora_lib/utils/init.hpp"

namespace command_test {

namespace fs = std::filesystem;

using test_support::read_file;
using test_support::write_file;

class RecordingPage : public velmora_lib::shell::PageSink {
 public:
  // The message as the page reads it: one JSON text {"channel": ..., "payload": ...}.
  void emit(std::string_view message) override {
    auto read = nlohmann::json::parse(message);
    std::lock_guard lock(mutex_);
    messages_.emplace_back(read.at("channel").get<std::string>(), std::move(read.at("payload")));
    cv_.notify_all();
  }
  std::vector<nlohmann::json> on(const std::string& channel) const {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> out;
    for (const auto& [c, p] : messages_)
      if (c == channel) out.push_back(p);
    return out;
  }
  // Waits until `pred` holds for the messages of `channel` (bounded, for asynchronous senders).
  template <class Pred>
  bool wait_for(const std::string& channel, Pred pred, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] {
      std::vector<nlohmann::json> mine;
      for (const auto& [c, p] : messages_)
        if (c == channel) mine.push_back(p);
      return pred(mine);
    });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, nlohmann::json>> messages_;
};

class Shell {
 public:
  // `program_dir`: the folder whose "resources/" holds the sidecars; by default a folder
  // of its own with the stand-in model server.
  explicit Shell(const std::string& tag, std::optional<fs::path> program_dir = std::nullopt)
      : dir_("cmd-" + tag),
        root_(dir_.path()),
        app_(context(), folders(root_), program_dir ? *program_dir : stand_in_program(root_)) {
    velmora_lib::utils::inti_env_with(app_.folders(), fs::path(VELMORA_APP_SOURCE_DIR));
    page_ = std::make_shared<RecordingPage>();
    app_.attach_page(page_);
  }

  const velmora_lib::shell::App& app() const { return app_; }
  RecordingPage& page() { return *page_; }
  const fs::path& root() const { return root_; }
  fs::path data_dir() const { return root_ / "data"; }
  fs::path log_dir() const { return root_ / "logs"; }
  fs::path model_dir() const { return data_dir() / "models"; }

  velmora_lib::shell::CommandResult invoke(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    return velmora_lib::shell::Runtime::get().block_on(app_.commands().invoke(app_, name, std::move(args)));
  }
  std::future<velmora_lib::shell::CommandResult> invoke_async(const std::string& name, nlohmann::json args) {
    return boost::asio::co_spawn(velmora_lib::shell::Runtime::get().executor(),
                                 app_.commands().invoke(app_, name, std::move(args)), boost::asio::use_future);
  }
  // One invocation as the page sends it through the bridge, answered as the page receives it.
  nlohmann::json page_invoke(const std::string& cmd, nlohmann::json args) {
    return run(velmora_lib::shell::bridge::handle(app_, page_message(cmd, std::move(args))));
  }
  std::future<nlohmann::json> page_invoke_async(const std::string& cmd, nlohmann::json args) {
    return boost::asio::co_spawn(velmora_lib::shell::Runtime::get().executor(),
                                 velmora_lib::shell::bridge::handle(app_, page_message(cmd, std::move(args))),
                                 boost::asio::use_future);
  }
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return velmora_lib::shell::Runtime::get().block_on(std::move(task));
  }

 private:
  static std::string page_message(const std::string& cmd, nlohmann::json args) {
    return nlohmann::json{{"cmd", cmd}, {"args", std::move(args)}}.dump();
  }
  static velmora_lib::shell::AppContext context() {
    velmora_lib::shell::AppContext c;
    c.product_name = "Velmora";
    c.identifier = "org.velmora.commandtest";
    return c;
  }
  static velmora_utils::AppHandle folders(const fs::path& root) {
    velmora_utils::AppHandle h;
    h.identifier = "org.velmora.commandtest";
    h.resolve_data_dir = [root] { return std::optional(root / "data"); };
    h.resolve_log_dir = [root] { return std::optional(root / "logs"); };
    h.home_dir = [root] { return std::optional(root); };
    return h;
  }
  static fs::path stand_in_program(const fs::path& root) {
    const fs::path program = root / "program";
    fs::create_directories(program / "resources");
    fs::copy_file(fs::path(VELMORA_APP_SOURCE_DIR) / "tests" / "standins" / "llama-server",
                  program / "resources" / "llama-server");
    fs::permissions(program / "resources" / "llama-server", fs::perms::owner_all | fs::perms::group_read |
                                                                fs::perms::group_exec | fs::perms::others_read |
                                                                fs::perms::others_exec);
    return program;
  }

  test_support::TempDir dir_;
  fs::path root_;
  velmora_lib::shell::App app_;
  std::shared_ptr<RecordingPage> page_;
};

}  // namespace command_test
