#include "full_disk.hpp"

#include <sys/statvfs.h>

namespace seaorm_db::session {
namespace {
// The server cannot go on without room for one more write-ahead log segment (16 MiB in
// a cluster made with the defaults).
constexpr unsigned long long kLeastRoom = 16ull << 20;

bool lacks_room(const std::filesystem::path& folder) {
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) != 0) return false;
  return static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < kLeastRoom;
}

// The server's code for a write refused (53100 disk_full), or the system's words for
// it: a PANIC on the write-ahead log and a FATAL at the server's start come over a lost
// or refused connection, which carries the server's text alone.
bool told_full(const DbErr& e) {
  if (e.kind != DbErrKind::Conn && e.kind != DbErrKind::Exec) return false;
  return e.sqlstate == "53100" || e.message.find("No space left on device") != std::string::npos;
}
// PostgreSQL that has no room to let a session in refuses the login as a wrong password
// (28P01, over a refused connection, which carries the server's text alone).
bool refused_login(const DbErr& e) {
  return e.kind == DbErrKind::Conn && e.message.find("password authentication failed") != std::string::npos;
}
}  // namespace

void FullDisk::explain(DbErr& e) {
  if (told_full(e)) {
    e.full_disk = FullDiskCause{data_folder_};
    if (e.kind == DbErrKind::Conn) seen_ = true;
    return;
  }
  if (e.kind != DbErrKind::Conn || !(e.server_gone() || refused_login(e)) || !(seen_ || folder_lacks_room())) return;
  e.full_disk = FullDiskCause{data_folder_};
}

bool FullDisk::folder_lacks_room() const {
  if (data_folder_.empty()) return false;
  // The write-ahead log may live on a disk of its own, linked from the data folder.
  return lacks_room(data_folder_) || lacks_room(data_folder_ / "pg_wal");
}

}  // namespace seaorm_db::session
