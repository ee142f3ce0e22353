#include "schema_change.hpp"

#include <atomic>

namespace seaorm_db::session {

namespace {
std::atomic<std::uint64_t> begun{0};
std::atomic<std::uint64_t> ended{0};
}  // namespace

SchemaState schema_now() {
  // Ended first: a change that ends between the two reads then still counts as under way,
  // never as one that has not begun.
  const auto e = ended.load();
  const auto b = begun.load();
  return {b, b != e};
}

SchemaChange::SchemaChange() { begun.fetch_add(1); }

SchemaChange::~SchemaChange() { ended.fetch_add(1); }

}  // namespace seaorm_db::session
