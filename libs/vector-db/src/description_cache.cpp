#include "description_cache.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace vector_db::description_cache {
namespace {

using Kept = std::map<std::pair<std::string, std::string>, DocCollection>;  // by address and name

struct Cache {
  std::mutex mutex;
  std::uint64_t changes = 0;
  Kept kept;    // descriptions for searches
  Kept set_up;  // chunk collections found whole
};

std::optional<DocCollection> find_in(Cache& c, const Kept& kept, const std::string& address, const std::string& name) {
  std::lock_guard lock(c.mutex);
  auto it = kept.find({address, name});
  if (it == kept.end()) return std::nullopt;
  return it->second;
}

void keep_in(Cache& c, Kept& kept, const std::string& address, const DocCollection& collection,
             std::uint64_t changes_before) {
  std::lock_guard lock(c.mutex);
  if (c.changes != changes_before) return;
  kept[{address, collection.name}] = collection;
}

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
  return find_in(c, c.kept, address, name);
}

void keep(const std::string& address, const DocCollection& collection, std::uint64_t changes_before) {
  auto& c = cache();
  keep_in(c, c.kept, address, collection, changes_before);
}

std::optional<DocCollection> find_set_up(const std::string& address, const std::string& name) {
  auto& c = cache();
  return find_in(c, c.set_up, address, name);
}

void keep_set_up(const std::string& address, const DocCollection& collection, std::uint64_t changes_before) {
  auto& c = cache();
  keep_in(c, c.set_up, address, collection, changes_before);
}

void forget(const std::string& name) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  ++c.changes;
  for (Kept* kept : {&c.kept, &c.set_up})
    std::erase_if(*kept, [&](const auto& entry) { return entry.first.second == name; });
}

}  // namespace vector_db::description_cache
