#pragma once
// Deleting knowledge bases with everything below them: for the knowledge-base routes and
// for the folders a sync run finds removed.
#include <cstdint>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "pipeline_job/task/step_failure.hpp"
#include "seaorm_db/pool.hpp"

namespace pipeline_job::task {

// Every knowledge base reached from `ids` through `parent_id` or `root_id`, the given ones
// included; links that loop back end the walk instead of repeating it. The error is the
// database error's text, and whether it may pass.
tl::expected<std::vector<std::int64_t>, StepFailure> tree_of(const seaorm_db::DatabaseConnection& db,
                                                             const std::vector<std::int64_t>& ids);

// The same walk, also telling how many of the bases were reached from another one of the
// tree: a given base that lies below another given one counts as a descendant too.
struct BaseTree {
  std::vector<std::int64_t> ids;
  std::size_t descendants = 0;
};
tl::expected<BaseTree, StepFailure> base_tree(const seaorm_db::DatabaseConnection& db,
                                              const std::vector<std::int64_t>& ids);

// Removes the points of `bases` from the chunk collection (all of them: document points
// and vector-only points alike), then the rows, whose cascade takes their documents along.
// Points go first so that a failure never leaves points without rows: when it fails,
// every row is still there. The running jobs of the documents gone are then asked to stop,
// and the files stored for them removed.
// Logged under `target`; the error is the failing step's text, and whether it may pass.
tl::expected<void, StepFailure> delete_bases_and_points(const seaorm_db::DatabaseConnection& db,
                                                        const std::vector<std::int64_t>& bases, const char* target);

}  // namespace pipeline_job::task
