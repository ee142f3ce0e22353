#pragma once
// The migration facility: applies an ordered list of named schema migrations inside one
// transaction and records each applied name with its time in the history table.
#include <functional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "seaorm_db/error.hpp"
#include "seaorm_db/migration_step.hpp"
#include "seaorm_db/pool.hpp"

namespace seaorm_db::migrator {

// The history table: `version` (migration name, primary key), `applied_at` (Unix seconds).
inline constexpr const char* kHistoryTable = "schema_migrations";

// What a migration's steps run on: the one session of the run, inside its transaction.
class SchemaManager {
 public:
  explicit SchemaManager(Session& s) : s_(s) {}
  // An SQL text sent as written, without parameters.
  tl::expected<void, DbErr> execute(const std::string& sql) { return s_.execute(sql); }
  tl::expected<void, DbErr> execute(const std::string& sql, const pg::Params& params) {
    auto r = s_.query(sql, params);
    if (!r) return tl::unexpected(r.error());
    return {};
  }
  std::string quote_literal(const std::string& text) const { return s_.quote_literal(text); }

 private:
  Session& s_;
};

// Applies every migration of `list` whose name is not recorded, in list order.
tl::expected<void, DbErr> apply_pending(const DatabaseConnection& db, const std::vector<Migration>& list);
// Rolls back every applied migration newest first, then applies the whole list again,
// all in one transaction; `first`, when given, runs in it before the first roll-back.
tl::expected<void, DbErr> refresh(const DatabaseConnection& db, const std::vector<Migration>& list,
                                  const Step& first = {});
// Names recorded in the history, in order of application.
tl::expected<std::vector<std::string>, DbErr> applied(const DatabaseConnection& db);

}  // namespace seaorm_db::migrator
