/*
 * Works in three passes: cut the rows into runs, sort inside each run, then sort the runs. Rows
 * are moved throughout, not copied.
 */
#include "page_groups.hpp"

#include <algorithm>

#include "types.hpp"

namespace server::routers::note {

std::vector<std::vector<seaorm_db::entities::notes::Model>> page_groups(
    std::vector<seaorm_db::entities::notes::Model> rows) {
  using Row = seaorm_db::entities::notes::Model;
  std::vector<std::vector<Row>> groups;
  std::optional<std::uint64_t> current;
  for (auto& row : rows) {
    auto page = types::page_no(row.metadata);
    // The empty test is needed for a first row without a page, which would equal the initial
    // current. Pages 2, 5, 2 make three runs; the two runs of page 2 stay separate.
    if (groups.empty() || page != current) groups.emplace_back();
    current = page;
    groups.back().push_back(std::move(row));
  }
  for (auto& group : groups) {
    std::stable_sort(group.begin(), group.end(),
                     [](const Row& a, const Row& b) { return a.created_at < b.created_at; });
  }
  std::stable_sort(groups.begin(), groups.end(), [](const std::vector<Row>& a, const std::vector<Row>& b) {
    // Each run was created together with its first row, so front exists.
    auto pa = types::page_no(a.front().metadata);
    auto pb = types::page_no(b.front().metadata);
    // A pageless run is never less than another, which puts it last and leaves equal ones in
    // place.
    if (!pa) return false;
    if (!pb) return true;
    return *pa < *pb;
  });
  return groups;
}

}  // namespace server::routers::note
