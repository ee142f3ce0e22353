#include "test_support/full_log_disk.hpp"

#include <chrono>
#include <filesystem>

#include "test_support/wait.hpp"

namespace test_support {
namespace {
// More rounds than segments fit on the smallest disk a cluster starts on.
constexpr int kRounds = 64;
constexpr std::chrono::seconds kStopWait{60};
}  // namespace

bool end_by_full_log_disk(PgCluster& cluster, SmallDisk& disk, const std::string& database,
                          const std::function<bool(const std::string& statement)>& write) {
  cluster.query_one("CREATE TABLE crowded (line text)", database);
  disk.fill();
  bool ended = false;
  for (int round = 0; round < kRounds && !ended; ++round)
    ended = !write("INSERT INTO crowded VALUES (repeat('x', 2000)); SELECT pg_switch_wal()");
  if (!ended) return false;
  // The server ends once its restart fails for want of room.
  const auto pid_file = std::filesystem::path(cluster.data_dir()) / "postmaster.pid";
  return wait_until([&] { return !std::filesystem::exists(pid_file); }, kStopWait);
}

}  // namespace test_support
