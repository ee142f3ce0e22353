#pragma once
// The PostgreSQL server programs of the system (initdb, pg_ctl) and how they are run:
// without a shell, with a bounded time, and, when the program runs as root, as the
// unprivileged "postgres" system user, since the server refuses to run as root.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace velmora_lib::embedded_pg {

struct ServerUser {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
};

class ServerPrograms {
 public:
  // The folder named by VELMORA_PG_BIN, else the first of /usr/lib/postgresql/{15,16,17}/bin
  // that holds pg_ctl; the server user when running as root.
  static tl::expected<ServerPrograms, std::string> locate();

  const std::filesystem::path& bin_dir() const { return bin_; }
  const std::optional<ServerUser>& user() const { return user_; }

  struct Output {
    int status = -1;   // exit status; -1 when ended by a signal or the time limit
    int signal = 0;    // the signal that ended it, else 0
    std::string text;  // standard output and error, interleaved
  };
  // Runs <bin>/<program> with `args` in "/" with the process environment plus `env`, in
  // a process group of its own (a Ctrl+C at the terminal is the program's to act on);
  // the child is killed once `limit` has passed. When `stop` fires the child gets
  // SIGTERM (initdb then removes what it made), SIGKILL if it is still there after a
  // few seconds, and the run fails with kStoppedText.
  tl::expected<Output, std::string> run(const std::string& program, const std::vector<std::string>& args,
                                        const std::vector<std::pair<std::string, std::string>>& env,
                                        std::chrono::seconds limit, std::stop_token stop = {}) const;

  // Gives `path` (and, when `recursive`, everything below it) to the server user.
  tl::expected<void, std::string> hand_over(const std::filesystem::path& path, bool recursive) const;
  // Lets the server user pass through each folder above `path` that it could not pass
  // (an access-list entry granting search only). Nothing to do when not running as root.
  tl::expected<void, std::string> grant_traverse(const std::filesystem::path& path) const;

 private:
  std::filesystem::path bin_;
  std::optional<ServerUser> user_;
};

// What a stopped run fails with (after the program's name).
inline constexpr const char* kStoppedText = " was stopped: the program is stopping";

// "<program> failed: " and why, never empty: the signal that ended it, or its exit
// status with the last line it wrote that reports an error ("error:", "FATAL:"), else its
// last line; its whole output follows on the next lines when it wrote more than one.
std::string failure_text(const std::string& program, const ServerPrograms::Output& out);

// Adds a search-only entry for `uid` to the access list of the folder `dir`.
tl::expected<void, std::string> grant_search(const std::filesystem::path& dir, uid_t uid);

}  // namespace velmora_lib::embedded_pg
