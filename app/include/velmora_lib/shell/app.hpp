#pragma once
// The shell's application handle: cheap to copy, shared by the entry, the set-up step,
// the commands and the shutdown. It carries the application configuration, the
// per-user folders, the managed state (one value per type), the file-system access
// scope and the way to the page (channel messages).
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora_utils/app_handle.hpp"

namespace velmora_lib::shell {

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Velmora";
  int width = 800;
  int height = 600;
  int min_width = 1080;
  int min_height = 680;
};

// What the shell reads when the application is built.
struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowConfig window;
  // Executables beside the program that may be started as child processes.
  std::vector<std::string> external_bin;
};

// Paths the shell's file-system commands may touch.
class FsScope {
 public:
  void allow_directory(const std::filesystem::path& dir, bool recursive);
  bool is_allowed(const std::filesystem::path& path) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::filesystem::path, bool>> allowed_;
};

// Where channel messages go: the window's page or the pages of the loopback server. Each
// comes as the text the page reads (see channel_message.hpp), taken before `emit` returns.
class PageSink {
 public:
  virtual ~PageSink() = default;
  virtual void emit(std::string_view message) = 0;
};

class CommandRegistry;

class App {
 public:
  App(AppContext context, velmora_utils::AppHandle folders, std::optional<std::filesystem::path> program_dir);

  const AppContext& context() const;
  const velmora_utils::AppHandle& folders() const;
  // The folder of the program; "resources/<name>" and the page assets are found below it.
  const std::optional<std::filesystem::path>& program_dir() const;
  FsScope& fs_scope() const;
  CommandRegistry& commands() const;

  // Registers `value` as the one value of type T; a second registration is ignored
  // (returns false).
  template <class T>
  bool manage(std::shared_ptr<T> value) const {
    std::lock_guard lock(shared_->state_mutex);
    return shared_->state.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
  }
  // The registered value of type T, or null.
  template <class T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lock(shared_->state_mutex);
    auto it = shared_->state.find(std::type_index(typeid(T)));
    if (it == shared_->state.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // Sends a channel message to the page(s); dropped when no page is attached.
  void emit(const std::string& channel, const nlohmann::json& payload) const;
  // The same with the message's text already rendered.
  void emit_message(std::string_view message) const;
  void attach_page(std::shared_ptr<PageSink> sink) const;

 private:
  std::shared_ptr<PageSink> page() const;

  struct Shared {
    AppContext context;
    velmora_utils::AppHandle folders;
    std::optional<std::filesystem::path> program_dir;
    FsScope scope;
    std::shared_ptr<CommandRegistry> commands;
    std::mutex state_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> state;
    std::mutex sink_mutex;
    std::shared_ptr<PageSink> sink;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace velmora_lib::shell
