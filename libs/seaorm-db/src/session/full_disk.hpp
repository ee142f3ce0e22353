#pragma once
// Why the database server of one pool is gone, when it is for a full disk. PostgreSQL
// that cannot write its write-ahead log ends itself (a PANIC, which only the session
// whose write hit it is told of) and cannot start again while the disk stays full, so
// the next failures of its pool only read "connection refused" (or, from a server left
// running without room, "password authentication failed"). They are told the cause the
// server gave, until a session opens again; and, for a server this program runs, by the
// room left in its data folder.
#include <atomic>
#include <filesystem>

#include "seaorm_db/error.hpp"

namespace seaorm_db::session {

class FullDisk {
 public:
  // `data_folder`: the server's data folder, empty when the server is not ours.
  explicit FullDisk(std::filesystem::path data_folder) : data_folder_(std::move(data_folder)) {}

  // For a statement or connection that failed: a full disk the server told of is the
  // error's cause (and, for a lost connection, kept), and a server gone since (or one
  // whose data folder has no room) is said to be full.
  void explain(DbErr& e);
  // A session opened: the server is back.
  void answered() { seen_ = false; }

 private:
  bool folder_lacks_room() const;
  std::filesystem::path data_folder_;
  std::atomic<bool> seen_{false};
};

}  // namespace seaorm_db::session
