#pragma once
// The queue database's tables and the liveness rule shared by both storages.
#include <chrono>
#include <vector>

#include "seaorm_db/migrator.hpp"

namespace pipeline_job::storage {

// A holder whose heartbeat is older than this counts as gone.
inline constexpr std::chrono::seconds kHeartbeatStale{120};
inline constexpr std::chrono::seconds kHeartbeatEvery{30};

namespace schema {
const std::vector<seaorm_db::migrator::Migration>& migrations();
}

}  // namespace pipeline_job::storage
