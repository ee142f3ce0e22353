#include "pipeline_job/file_holds.hpp"

#include <map>
#include <mutex>
#include <set>

#include "pipeline_job/stored_files.hpp"
#include "tracing/tracing.hpp"

namespace pipeline_job::file_holds {
namespace {

struct Entry {
  int holders = 0;
  std::uint64_t last_touched = 0;        // when a hold was last taken or let go
  const char* removal_target = nullptr;  // set when a removal waits for the last holder
};

// The removals run under the lock: a hold taken at the same moment then finds the file
// either still there and kept, or gone before it looks. An entry outlives its last hold
// while a removal scope that began before that hold was let go is open.
struct Registry {
  std::mutex mutex;
  std::uint64_t clock = 0;
  std::map<std::string, Entry> entries;
  std::multiset<std::uint64_t> scopes;

  bool seen_by_a_scope(const Entry& entry) const { return !scopes.empty() && *scopes.begin() < entry.last_touched; }
};

Registry& registry() {
  static Registry r;
  return r;
}

std::string key_of(const std::filesystem::path& path) { return path.lexically_normal().string(); }

void remove_logged(const std::filesystem::path& path, const char* target) {
  if (auto ec = stored_files::remove_file(path))
    TRACE_WARN(target, "Failed to remove the stored file {}: {}", path.string(), ec.message());
}

}  // namespace

Hold::Hold(std::filesystem::path path) : path_(key_of(path)) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto& entry = r.entries[path_];
  ++entry.holders;
  entry.last_touched = ++r.clock;
}

Hold::~Hold() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto entry = r.entries.find(path_);
  if (entry == r.entries.end()) return;
  entry->second.last_touched = ++r.clock;
  if (--entry->second.holders > 0) return;
  const char* target = entry->second.removal_target;
  entry->second.removal_target = nullptr;
  if (!r.seen_by_a_scope(entry->second)) r.entries.erase(entry);
  if (target) remove_logged(path_, target);
}

std::error_code remove_when_free(const std::filesystem::path& path, const char* target) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto entry = r.entries.find(key_of(path)); entry != r.entries.end() && entry->second.holders > 0) {
    entry->second.removal_target = target;
    return {};
  }
  return stored_files::remove_file(path);
}

RemovalScope::RemovalScope() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  since_ = r.clock;
  r.scopes.insert(since_);
}

RemovalScope::~RemovalScope() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.scopes.erase(r.scopes.find(since_));
  std::erase_if(r.entries,
                [&r](const auto& entry) { return entry.second.holders == 0 && !r.seen_by_a_scope(entry.second); });
}

bool RemovalScope::remove_unless_held(const std::filesystem::path& path, const char* target) const {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto entry = r.entries.find(key_of(path));
      entry != r.entries.end() && (entry->second.holders > 0 || entry->second.last_touched > since_))
    return false;
  remove_logged(path, target);
  return true;
}

}  // namespace pipeline_job::file_holds
