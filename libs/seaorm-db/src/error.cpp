#include "seaorm_db/error.hpp"

#include <string_view>

#include <fmt/format.h>

#include "tracing/debug_text.hpp"
#include "utils/fault.hpp"

namespace seaorm_db {

namespace {
constexpr const char* kDiskFull =
    "The disk holding the database is full; the write can be repeated once space is freed";

std::string away_text() {
  return "The database server is not answering (it is restarting or stopped); " + std::string(utils::kRepeatSoon);
}

const char* kind_name(DbErrKind k) {
  switch (k) {
    case DbErrKind::Conn: return "Conn";
    case DbErrKind::Timeout: return "ConnectionAcquire";
    case DbErrKind::Exec: return "Exec";
    case DbErrKind::Type: return "Type";
    case DbErrKind::Custom: return "Custom";
  }
  return "Custom";
}
}  // namespace

std::string debug_quote(const std::string& text) { return tracing::debug_quote(text); }

bool DbErr::may_pass() const {
  switch (kind) {
    case DbErrKind::Conn:
    case DbErrKind::Timeout: return true;
    case DbErrKind::Exec:
      return sqlstate.starts_with("08") || sqlstate.starts_with("40") || sqlstate.starts_with("53") ||
             sqlstate.starts_with("57P");
    default: return false;
  }
}

bool DbErr::server_gone() const {
  const DbErr& e = *this;
  if (e.kind != DbErrKind::Conn) return false;
  // The driver's and the server's texts for a server that is not there or going away.
  static constexpr std::string_view kGone[] = {
      "Connection refused",        "server closed the connection", "the database system is",
      "terminating connection",    "No such file or directory",    "could not receive data",
      "could not send data",       "no connection to the server",  "Connection reset",
      "server conn crashed",       "timeout expired",
  };
  for (auto part : kGone)
    if (e.message.find(part) != std::string::npos) return true;
  return false;
}

bool DbErr::away() const {
  if (disk_full()) return false;
  if (kind == DbErrKind::Timeout) return true;
  // 57P01-57P03: the server is shutting down or starting and takes no session now.
  if (kind == DbErrKind::Exec) return sqlstate == "57P01" || sqlstate == "57P02" || sqlstate == "57P03";
  return server_gone();
}

// A lost or refused connection reads as the database server not answering and the call
// being repeatable, not as the driver's text (which the debug form keeps); a full disk
// is said as such, whether it refused the statement or ended the server (the server's
// text, which names a file of the cluster, stays in the debug form).
std::string DbErr::display() const {
  switch (kind) {
    case DbErrKind::Conn:
      if (disk_full()) return std::string("Connection Error: ") + kDiskFull;
      if (server_gone()) return "Connection Error: " + away_text();
      return "Connection Error: " + message;
    case DbErrKind::Timeout:
      return message + " (no connection could be had within the pool's wait); " + std::string(utils::kRepeatSoon);
    case DbErrKind::Exec:
      if (disk_full()) return std::string("Execution Error: ") + kDiskFull;
      // A statement the server ended as it stops or restarts can be repeated as well.
      if (away()) return "Execution Error: " + away_text();
      return "Execution Error: " + message;
    case DbErrKind::Type: return "Type Error: " + message;
    case DbErrKind::Custom: return "Custom Error: " + message;
  }
  return message;
}

std::string DbErr::debug() const {
  if (!full_disk) return fmt::format("{}({})", kind_name(kind), debug_quote(message));
  return fmt::format("{}({}, full disk of {})", kind_name(kind), debug_quote(message),
                     full_disk->folder.empty() ? "the server" : debug_quote(full_disk->folder.string()));
}

std::string DataBaseErr::display() const {
  if (auto* e = std::get_if<DbErr>(&v_)) return "query db error: " + e->display();
  if (std::holds_alternative<NotFound>(v_)) return "query result not found";
  return "Db error, " + std::get<Other>(v_).message;
}

std::string DataBaseErr::debug(bool alternate) const {
  std::string name, payload;
  if (auto* e = std::get_if<DbErr>(&v_)) {
    name = "Db";
    payload = e->debug();
  } else if (std::holds_alternative<NotFound>(v_)) return "NotFound";
  else {
    name = "Other";
    payload = debug_quote(std::get<Other>(v_).message);
  }
  if (alternate) return name + "(\n    " + payload + ",\n)";
  return name + "(" + payload + ")";
}

}  // namespace seaorm_db
