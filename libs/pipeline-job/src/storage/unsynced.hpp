#pragma once
// Holding and recording deliveries on PostgreSQL: a record lost in a crash only returns
// its job to pending, so these commits need not wait for the disk (pushes do). A
// statement that starts with this clause and joins its one-row table `unsynced` turns
// the wait off for its own transaction, which a lone statement is: one round trip, where
// BEGIN, SET LOCAL and COMMIT around the statement took four. Every row the statement
// writes is joined with that row, so the setting is made before any write.
#include <string_view>

namespace pipeline_job::storage {

inline constexpr std::string_view kUnsynced =
    "WITH unsynced AS MATERIALIZED (SELECT set_config('synchronous_commit', 'off', true)) ";

}  // namespace pipeline_job::storage
