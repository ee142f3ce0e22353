#pragma once
// Schema changes made from this process, counted for the sessions' prepared statements.
// A prepared statement keeps what it was planned against, its parameters' type ids above
// all: a type dropped and made again under it fails every later run. So while a change is
// under way no session prepares or runs a prepared statement, and once it has ended each
// session drops every statement it prepared before, at its first statement outside a
// transaction.
#include <cstdint>

namespace seaorm_db::session {

struct SchemaState {
  std::uint64_t generation;  // changes begun so far
  bool changing;             // some change has begun and not ended
};

SchemaState schema_now();

// Marks a schema change (a migration run) under way for as long as it lives: made before
// its transaction begins, destroyed after that transaction has ended.
class SchemaChange {
 public:
  SchemaChange();
  ~SchemaChange();
  SchemaChange(const SchemaChange&) = delete;
  SchemaChange& operator=(const SchemaChange&) = delete;
};

}  // namespace seaorm_db::session
