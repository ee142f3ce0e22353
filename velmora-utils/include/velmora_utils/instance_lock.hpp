#pragma once
// One running copy of the program per folder: an exclusive lock on a file in the folder,
// taken through an open descriptor the process keeps until it ends. The system drops the
// lock with the process however it ends (a crash or a kill included), so a lock never
// outlives its holder; children do not inherit it.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include <tl/expected.hpp>

namespace velmora_utils::instance_lock {

// Why the lock was not taken: another live process holds it (its pid, as it wrote it in
// the file, when it could be read), or the file could not be opened or locked.
struct Refusal {
  bool held_elsewhere = false;
  std::optional<pid_t> holder;
  std::string cause;  // when not held elsewhere
};

// Takes the lock on `file` (made with its folders when missing, 0600) and writes this
// process's pid into it.
tl::expected<void, Refusal> hold(const std::filesystem::path& file);

}  // namespace velmora_utils::instance_lock
