/*
 * Holds the state the shell's parts work on: copies of an App share one block through a pointer,
 * so a page attached through one is reached by an emit on another. The page and the allowed
 * folders each have a mutex of their own; the context and the program folder are set in the
 * constructor and only read here afterwards.
 */
#include "velmora_lib/shell/app.hpp"

#include "velmora_lib/shell/channel_message.hpp"
#include "velmora_lib/shell/commands.hpp"

namespace fs = std::filesystem;

namespace velmora_lib::shell {

namespace {
fs::path normal(const fs::path& p) { return p.lexically_normal(); }

// True when `path` is `base` or lies below it, component by component.
bool within(const fs::path& base, const fs::path& path) {
  // Whole components are compared, so "/data/app" does not take in "/data/apple", as a text prefix
  // would.
  auto b = base.begin();
  auto p = path.begin();
  for (; b != base.end(); ++b, ++p) {
    if (b->empty()) continue;  // trailing separator
    if (p == path.end() || *b != *p) return false;
  }
  return true;
}
}  // namespace

void FsScope::allow_directory(const fs::path& dir, bool recursive) {
  std::lock_guard lock(mutex_);
  allowed_.emplace_back(normal(fs::absolute(dir)), recursive);
}

bool FsScope::is_allowed(const fs::path& path) const {
  const fs::path p = normal(fs::absolute(path));
  std::lock_guard lock(mutex_);
  for (const auto& [dir, recursive] : allowed_) {
    // A non-recursive entry still covers the folder itself and what lies directly in it, but
    // nothing deeper.
    if (p == dir || (recursive && within(dir, p)) || (!recursive && p.parent_path() == dir)) return true;
  }
  return false;
}

App::App(AppContext context, velmora_utils::AppHandle folders, std::optional<fs::path> program_dir)
    : shared_(std::make_shared<Shared>()) {
  shared_->context = std::move(context);
  shared_->folders = std::move(folders);
  shared_->program_dir = std::move(program_dir);
  shared_->commands = std::make_shared<CommandRegistry>();
}

const AppContext& App::context() const { return shared_->context; }
const velmora_utils::AppHandle& App::folders() const { return shared_->folders; }
const std::optional<fs::path>& App::program_dir() const { return shared_->program_dir; }
FsScope& App::fs_scope() const { return shared_->scope; }
CommandRegistry& App::commands() const { return *shared_->commands; }

std::shared_ptr<PageSink> App::page() const {
  std::lock_guard lock(shared_->sink_mutex);
  return shared_->sink;
}

void App::emit(const std::string& channel, const nlohmann::json& payload) const {
  // page() hands out a reference of its own and drops the lock, so the sink outlives a concurrent
  // attach_page. Without a page the message is dropped.
  if (auto sink = page()) sink->emit(channel_message(channel, payload));
}

void App::emit_message(std::string_view message) const {
  if (auto sink = page()) sink->emit(message);
}

void App::attach_page(std::shared_ptr<PageSink> sink) const {
  std::lock_guard lock(shared_->sink_mutex);
  shared_->sink = std::move(sink);
}

}  // namespace velmora_lib::shell
