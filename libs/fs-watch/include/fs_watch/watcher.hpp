#pragma once
// Watches whole folder trees through inotify. Each registered folder gets a watch on
// every directory below it (directories that appear later are added and scanned, so
// files made right after their directory are reported too). Raw changes of one path
// are gathered until it has been quiet for the debounce delay and reported once; the event goes to the handler
// of the nearest registered folder that holds its first path, on the watcher's own
// thread, one event at a time. A lost kernel queue (overflow) reports an event to every
// registered folder. Paths are canonical; links are never followed into the tree.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace fs_watch {

enum class EventKind {
  Access,
  CreateFile,
  CreateFolder,
  ModifyData,
  ModifyMetadata,
  Rename,  // paths: [from, to], or the one side seen inside the tree
  RemoveFile,
  RemoveFolder,
  Rescan,  // changes were lost; paths: [the registered folder]
};

struct Event {
  EventKind kind = EventKind::Rescan;
  std::vector<std::string> paths;
};

// "Event { kind: CreateFile, paths: [\"/a/b\"] }" for log lines.
std::string debug_text(const Event& event);
const char* kind_name(EventKind kind);

using Handler = std::function<void(Event)>;

class Watcher {
 public:
  // Starts the watcher's thread.
  static tl::expected<std::unique_ptr<Watcher>, std::string> create(std::chrono::milliseconds debounce);
  // Stops the thread and ends every watch; a handler that runs is waited for.
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Registers the folder (resolved to its canonical form) with its handler. Fails when
  // it cannot be resolved, is no directory, or a directory below it cannot be watched
  // (the system's watch limit included); nothing stays registered then.
  tl::expected<void, std::string> watch(const std::string& path, Handler handler);
  // Ends the folder's registration; fails when it cannot be resolved or is not watched.
  tl::expected<void, std::string> unwatch(const std::string& path);

  struct State;

 private:
  explicit Watcher(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace fs_watch
