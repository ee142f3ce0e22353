/*
 * Brings a schema up to a list of migrations, or rolls it back and builds it again, recording
 * applied names in a history table. Both paths work inside one transaction: prepare takes the
 * lock, makes the history table and returns the recorded names, then apply_in runs what is
 * pending. List order is the order of application, and rollback walks it backwards.
 */
#include "seaorm_db/migrator.hpp"

#include <chrono>
#include <set>

#include "session/schema_change.hpp"
#include "tracing/tracing.hpp"

namespace seaorm_db::migrator {

constexpr const char* kTarget = "seaorm_db::migrator";

namespace {

// Two processes starting on one database take turns instead of racing each other.
constexpr const char* kLock = "SELECT pg_advisory_xact_lock(7263551020451)";

// Stops at the first failing step and hands its error up; later steps do not run.
tl::expected<void, DbErr> run_steps(SchemaManager& m, const std::vector<Step>& steps) {
  for (const auto& step : steps)
    if (auto r = step(m); !r) return r;
  return {};
}

tl::expected<std::vector<std::string>, DbErr> prepare(Session& s, const std::vector<Migration>& list) {
  // The lock comes before the table is created and read, so a second process sees the history the
  // first one left. It is held until the transaction ends.
  if (auto r = s.execute(kLock); !r) return tl::unexpected(r.error());
  if (auto r = s.execute(std::string("CREATE TABLE IF NOT EXISTS ") + kHistoryTable +
                         " (version varchar NOT NULL PRIMARY KEY, applied_at bigint NOT NULL)");
      !r)
    return tl::unexpected(r.error());
  // applied_at counts whole seconds, so migrations of one run often tie and version settles their
  // order.
  auto rows = s.query(std::string("SELECT version FROM ") + kHistoryTable + " ORDER BY applied_at, version");
  if (!rows) return tl::unexpected(rows.error());
  std::set<std::string> known;
  for (const auto& m : list) known.insert(m.name);
  std::vector<std::string> recorded;
  std::string missing;
  for (int i = 0; i < rows->rows(); ++i) {
    std::string v = rows->cell(i, 0);
    // A recorded name that the list lacks is an error. All such names are gathered first, one
    // message per line, so the caller sees them together.
    if (!known.count(v)) {
      if (!missing.empty()) missing += "\n";
      missing +=
          "Migration file of version '" + v + "' is missing, this migration has been applied but its file is missing";
    }
    recorded.push_back(std::move(v));
  }
  if (!missing.empty()) return tl::unexpected(DbErr::custom(missing));
  return recorded;
}

tl::expected<void, DbErr> apply_in(Session& s, const std::vector<Migration>& list, const std::set<std::string>& done) {
  SchemaManager m(s);
  // Points into list, which must stay unchanged while the pending migrations run.
  std::vector<const Migration*> pending;
  for (const auto& mig : list)
    if (!done.count(mig.name)) pending.push_back(&mig);
  TRACE_INFO(kTarget, "Applying all pending migrations");
  if (pending.empty()) TRACE_INFO(kTarget, "No pending migrations");
  for (const auto* mig : pending) {
    TRACE_INFO(kTarget, "Applying migration '{}'", mig->name);
    if (auto r = run_steps(m, mig->up); !r) return r;
    TRACE_INFO(kTarget, "Migration '{}' has been applied", mig->name);
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    pg::Params p;
    p.bind(mig->name).bind(static_cast<std::int64_t>(secs.count()));
    // The name is recorded only after its up steps succeeded. This goes through query because
    // execute takes no parameters.
    auto r = s.query(std::string("INSERT INTO ") + kHistoryTable + " (version, applied_at) VALUES ($1, $2)", p);
    if (!r) return tl::unexpected(r.error());
  }
  return {};
}

}  // namespace

// The step owns its text, so it can outlive the caller's string and run more than once.
Step sql(std::string text) {
  return [text = std::move(text)](SchemaManager& m) { return m.execute(text); };
}

tl::expected<void, DbErr> apply_pending(const DatabaseConnection& db, const std::vector<Migration>& list) {
  // Made before the transaction and destroyed after it has ended, so the change stays marked
  // throughout. Sessions run bound statements unprepared while a schema change is on.
  session::SchemaChange changing;
  return db.transaction<void>([&](Session& s) -> tl::expected<void, DbErr> {
    auto recorded = prepare(s, list);
    if (!recorded) return tl::unexpected(recorded.error());
    return apply_in(s, list, std::set<std::string>(recorded->begin(), recorded->end()));
  });
}

// With a, b, c listed and a, b recorded, this rolls back b, then a, and applies a, b, c.
tl::expected<void, DbErr> refresh(const DatabaseConnection& db, const std::vector<Migration>& list, const Step& first) {
  session::SchemaChange changing;
  return db.transaction<void>([&](Session& s) -> tl::expected<void, DbErr> {
    auto recorded = prepare(s, list);
    if (!recorded) return tl::unexpected(recorded.error());
    std::set<std::string> done(recorded->begin(), recorded->end());
    std::vector<const Migration*> applied_list;
    for (const auto& mig : list)
      if (done.count(mig.name)) applied_list.push_back(&mig);
    TRACE_INFO(kTarget, "Rolling back all applied migrations");
    if (applied_list.empty()) TRACE_INFO(kTarget, "No applied migrations");
    SchemaManager m(s);
    // An empty step is skipped; otherwise it runs before any rollback, and its failure ends the
    // refresh.
    if (first)
      if (auto r = first(m); !r) return r;
    for (auto it = applied_list.rbegin(); it != applied_list.rend(); ++it) {
      TRACE_INFO(kTarget, "Rolling back migration '{}'", (*it)->name);
      if (auto r = run_steps(m, (*it)->down); !r) return r;
      TRACE_INFO(kTarget, "Migration '{}' has been rollbacked", (*it)->name);
      pg::Params p;
      p.bind((*it)->name);
      auto r = s.query(std::string("DELETE FROM ") + kHistoryTable + " WHERE version = $1", p);
      if (!r) return tl::unexpected(r.error());
    }
    // The empty set makes the whole list pending, since the recorded migrations were just rolled
    // back.
    return apply_in(s, list, {});
  });
}

// Takes no lock and does not create the history table, so it returns an error where that table
// does not exist yet.
tl::expected<std::vector<std::string>, DbErr> applied(const DatabaseConnection& db) {
  auto rows = db.query(std::string("SELECT version FROM ") + kHistoryTable + " ORDER BY applied_at, version");
  if (!rows) return tl::unexpected(rows.error());
  std::vector<std::string> out;
  for (int i = 0; i < rows->rows(); ++i) out.emplace_back(rows->cell(i, 0));
  return out;
}

}  // namespace seaorm_db::migrator
