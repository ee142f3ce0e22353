#include "description_cache.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace vector_db::description_cache {
namespace {

struct Cache {
  std::mutex mutex;
  std::uint64_t changes = 0;
  std::map<std::pair<std::string, std::string>, DocCollection> kept;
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

std::optional<DocCollection> find(const std::string& address, const std::string& name) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  auto it = c.kept.find({address, name});
  if (it == c.kept.end()) return std::nullopt;
  return it->second;
}

void keep(const std::string& address, const DocCollection& collection, std::uint64_t changes_before) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  if (c.changes != changes_before) return;
  c.kept[{address, collection.name}] = collection;
}

void forget(const std::string& name) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  ++c.changes;
  std::erase_if(c.kept, [&](const auto& entry) { return entry.first.second == name; });
}

}  // namespace vector_db::description_cache
