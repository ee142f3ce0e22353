#pragma once
// A database server ended as a full disk of its write-ahead log ends it: PostgreSQL that
// cannot begin a log segment stops itself (a PANIC, told only to the session whose write
// met it) and cannot start again while the disk stays full.
#include <functional>
#include <string>

#include "test_support/pg_cluster.hpp"
#include "test_support/small_disk.hpp"

namespace test_support {

// For `cluster` made with its write-ahead log on `disk` (`PgCluster(disk.folder())`):
// makes the table "crowded" in `database`, fills the disk and hands `write` a statement
// that writes the table and begins a log segment, round after round, until `write` says
// it failed (false); then waits until the server has stopped. Whether it ended so.
bool end_by_full_log_disk(PgCluster& cluster, SmallDisk& disk, const std::string& database,
                          const std::function<bool(const std::string& statement)>& write);

}  // namespace test_support
