#pragma once
// Errors of the database layer. `DbErr` is the driver-level error (connection, statement,
// decoding); `DataBaseErr` is what every named query returns.
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace seaorm_db {

enum class DbErrKind {
  Conn,     // could not open or keep a connection
  Timeout,  // no pooled connection within the acquire time-out
  Exec,     // the server rejected a statement
  Type,     // a value could not be decoded into its field
  Custom,   // anything else, described by the message
};

// Why a write was refused, or a server ended, when it was for want of disk space.
struct FullDiskCause {
  // The server's data folder, when this program runs the server; empty otherwise.
  std::filesystem::path folder;
};

struct DbErr {
  DbErrKind kind = DbErrKind::Custom;
  std::string message;
  // Filled for server errors: SQLSTATE code and, for constraint violations, the constraint,
  // as the server sent them.
  std::string sqlstate;
  std::string constraint;
  // Set by the pool that met the error: the server told of a full disk, or it is gone
  // since one (or its data folder has no room left), which it cannot say itself.
  std::optional<FullDiskCause> full_disk;

  static DbErr conn(std::string m) { return {DbErrKind::Conn, std::move(m), {}, {}, {}}; }
  static DbErr timeout() { return {DbErrKind::Timeout, "Connection pool timed out", {}, {}, {}}; }
  static DbErr type(std::string m) { return {DbErrKind::Type, std::move(m), {}, {}, {}}; }
  static DbErr custom(std::string m) { return {DbErrKind::Custom, std::move(m), {}, {}, {}}; }

  std::string display() const;
  std::string debug() const;
  // Whether running the statement again later may succeed: the connection was lost or
  // could not be had, or the server gave up on the transaction (a deadlock, a
  // serialization conflict, no resources, shutting down).
  bool may_pass() const;
  // Whether the server refused the write, or ended the session, for want of disk space
  // (`full_disk`).
  bool disk_full() const { return full_disk.has_value(); }
  // Whether the server is not there or going away (stopped, restarting, starting up),
  // rather than refusing this client.
  bool server_gone() const;
  // Whether the server is away for now (gone, restarting, starting, or no pooled
  // connection in time) and not for a full disk: the request can be repeated in a few
  // seconds.
  bool away() const;
};

// Quoted, escaped literal as written in debug forms ("a \"b\"").
std::string debug_quote(const std::string& text);

struct NotFound {};
struct Other {
  std::string message;
};

class DataBaseErr {
 public:
  DataBaseErr(DbErr e) : v_(std::move(e)) {}  // NOLINT: the ordinary propagation step
  DataBaseErr(NotFound) : v_(NotFound{}) {}
  DataBaseErr(Other o) : v_(std::move(o)) {}

  static DataBaseErr not_found() { return DataBaseErr(NotFound{}); }
  static DataBaseErr other(std::string m) { return DataBaseErr(Other{std::move(m)}); }

  bool is_db() const { return std::holds_alternative<DbErr>(v_); }
  bool is_not_found() const { return std::holds_alternative<NotFound>(v_); }
  bool is_other() const { return std::holds_alternative<Other>(v_); }
  const DbErr* db() const { return std::get_if<DbErr>(&v_); }
  // The next link of the error chain: the wrapped driver error for `Db`, none otherwise.
  const DbErr* source() const { return db(); }

  std::string display() const;
  std::string debug(bool alternate = false) const;
  // A driver error that may pass (`DbErr::may_pass`); a missing row stays missing.
  bool may_pass() const { return is_db() && db()->may_pass(); }
  // A driver error of a server away for now (`DbErr::away`).
  bool away() const { return is_db() && db()->away(); }

 private:
  std::variant<DbErr, NotFound, Other> v_;
};

}  // namespace seaorm_db
