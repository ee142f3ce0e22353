#pragma once
// Child processes started from executables placed beside the program
// ("<program folder>/resources/<name>"). Output, error texts of the facility and the
// termination arrive as events on a channel; the handle gives the pid and a forced kill.
// A child is recorded in the run-records folder while it lives, and dies with the
// program when the program itself is killed.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <tl/expected.hpp>

#include "velmora_lib/shell/app.hpp"

namespace velmora_lib::shell {

struct ChildEvent {
  enum class Kind { Stdout, Stderr, Error, Terminated };
  Kind kind = Kind::Stdout;
  std::string bytes;          // Stdout, Stderr, Error
  std::optional<int> code;    // Terminated: exit code
  std::optional<int> signal;  // Terminated: ending signal
};

// "TerminatedPayload { code: Some(1), signal: None }"
std::string debug_text(const ChildEvent& terminated);

using ChildEvents = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, ChildEvent)>;

class CommandChild {
 public:
  pid_t pid() const { return pid_; }
  // SIGKILL; an error once the process has been reaped.
  tl::expected<void, std::string> kill();
  // Reaps the ended process (after a wait that left it unreaped); returns its wait status.
  int reap();

 private:
  friend class Sidecar;
  pid_t pid_ = -1;
  std::mutex mutex_;
  bool reaped_ = false;
};

class Sidecar {
 public:
  // "<program folder>/resources/<name>"; an error when it is not there.
  static tl::expected<Sidecar, std::string> resolve(const App& app, const std::string& name);

  Sidecar& args(std::vector<std::string> args);
  Sidecar& current_dir(std::filesystem::path dir);

  // Starts the child in a process group of its own (signals for the terminal's group
  // reach the program only); the events flow until the channel closes after Terminated.
  tl::expected<std::pair<std::shared_ptr<ChildEvents>, std::shared_ptr<CommandChild>>, std::string> spawn() const;

  const std::filesystem::path& program() const { return program_; }

 private:
  std::string name_;
  std::filesystem::path program_;
  std::filesystem::path records_;
  std::vector<std::string> args_;
  std::optional<std::filesystem::path> cwd_;
};

// In a forked child before exec: every descriptor but the standard streams is closed at
// exec, so no child inherits the program's sockets or files. Async-signal-safe.
void keep_only_standard_streams();

// The folder of the run records of this application.
std::filesystem::path run_records_dir(const App& app);

}  // namespace velmora_lib::shell
