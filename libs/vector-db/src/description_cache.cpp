/*
 * Holds collection descriptions in one process-wide map behind a mutex, together with a count of
 * changes. Callers read the count, ask the server without holding the lock, then offer the result
 * with that count.
 */
#include "description_cache.hpp"

#include <map>
#include <mutex>
#include <tuple>

namespace vector_db::description_cache {
namespace {

// By use, server address and collection name.
using Key = std::tuple<Use, std::string, std::string>;

struct Cache {
  std::mutex mutex;
  std::uint64_t changes = 0;
  std::map<Key, DocCollection> kept;
};

Cache& cache() {
  static Cache c;
  return c;
}

}  // namespace

std::uint64_t changes() {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  return c.changes;
}

std::optional<DocCollection> find(Use use, const std::string& address, const std::string& name) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  auto it = c.kept.find({use, address, name});
  if (it == c.kept.end()) return std::nullopt;
  return it->second;
}

void keep(Use use, const std::string& address, const DocCollection& collection, std::uint64_t changes_before) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  // Any forget since then refuses the description, even one for another collection; the cost is
  // just another read later.
  if (c.changes != changes_before) return;
  c.kept[{use, address, collection.name}] = collection;
}

void forget(const std::string& name) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  ++c.changes;
  // The name is the key's third part, so a lookup by key cannot find all matches and the whole map
  // is scanned.
  std::erase_if(c.kept, [&](const auto& entry) { return std::get<2>(entry.first) == name; });
}

}  // namespace vector_db::description_cache
