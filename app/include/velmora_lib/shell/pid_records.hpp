#pragma once
// Records of the processes the program starts beside itself, so that a later start can
// end what an earlier run left behind. A record names the pid, the executable it runs and
// the signal that ends it; only a live process whose /proc/<pid>/exe is still that
// executable is ever signalled.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace velmora_lib::shell::pid_records {

// Writes "<dir>/<name>.pid" (0600, replaced atomically); failures are returned as text.
std::string record(const std::filesystem::path& dir, const std::string& name, pid_t pid,
                   const std::filesystem::path& exe, int signal);
// Removes the record of `name` when it still names `pid` (any pid for 0).
void forget(const std::filesystem::path& dir, const std::string& name, pid_t pid);

// Signals every recorded process that is still its recorded executable, waits up to
// `grace` for it to end (then SIGKILL) and removes the records. One line per record.
std::vector<std::string> end_recorded(const std::filesystem::path& dir,
                                      std::chrono::milliseconds grace = std::chrono::seconds(10));

// Sends `signal` to `pid` while it is still `exe`, waits up to `grace` for it to end and
// then kills it; nothing when it is no longer that executable. The error is the
// system's text for a signal that could not be sent.
tl::expected<void, std::string> end_process(pid_t pid, const std::filesystem::path& exe, int signal,
                                            std::chrono::milliseconds grace);

// The executable of a live process, or an empty path.
std::filesystem::path exe_of(pid_t pid);

}  // namespace velmora_lib::shell::pid_records
