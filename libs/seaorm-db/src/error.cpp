#include "seaorm_db/error.hpp"

#include <fmt/format.h>

#include "tracing/debug_text.hpp"

namespace seaorm_db {

namespace {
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

std::string DbErr::display() const {
  switch (kind) {
    case DbErrKind::Conn: return "Connection Error: " + message;
    case DbErrKind::Timeout: return message;
    case DbErrKind::Exec: return "Execution Error: " + message;
    case DbErrKind::Type: return "Type Error: " + message;
    case DbErrKind::Custom: return "Custom Error: " + message;
  }
  return message;
}

std::string DbErr::debug() const { return fmt::format("{}({})", kind_name(kind), debug_quote(message)); }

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
