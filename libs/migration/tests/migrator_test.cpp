/*
 * Runs the migrations against real PostgreSQL databases and reads the results back with plain
 * queries. Each database test takes its own database from fresh_db(), brings it into some starting
 * state, calls up or refresh, and compares single values fetched through one(). Covered are a new
 * database, older ones with rows in them, runs that must fail without leaving traces, and a full
 * rebuild.
 */
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "migration/migrator.hpp"
#include "seaorm_db/migrator.hpp"
#include "test_support/pg_cluster.hpp"

using seaorm_db::DatabaseConnection;
using seaorm_db::migrator::Migration;

namespace {

// The cluster is shared but each call creates another database, so tables left by one test are not
// seen by the next.
DatabaseConnection fresh_db() {
  auto url = test_support::PgCluster::shared().create_database();
  auto db = DatabaseConnection::open(url);
  EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().display());
  return *db;
}

// Returns the first cell as text. No rows and null both give "", as does a failed query, which is
// also reported as a test failure.
std::string one(const DatabaseConnection& db, const std::string& sql) {
  auto r = db.query(sql);
  EXPECT_TRUE(r.has_value()) << sql << ": " << (r ? "" : r.error().display());
  if (!r || r->rows() == 0 || r->is_null(0, 0)) return "";
  return r->cell(0, 0);
}

// Keeps the order, so comparing two results checks the sequence as well as the names.
std::vector<std::string> names(const std::vector<Migration>& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(m.name);
  return out;
}

}  // namespace

// Adding a migration means changing the count here and in the tests below that expect 52.
TEST(Migrator, ListIsFixedAndOrdered) {
  auto list = names(migration::Migrator::migrations());
  ASSERT_EQ(list.size(), 52u);
  EXPECT_EQ(list.front(), "m20250402_082643_document_purpose_type");
  // Index 47 is the 48th entry; the four after it are the December ones.
  EXPECT_EQ(list[47], "m20250723_054550_add_gin_index_to_chat_message");
  // Names start with a timestamp, so sorting them as text is sorting by time.
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
  EXPECT_EQ(list, names(migration::Migrator::migrations()));
}

TEST(Migrator, EnumDefaults) {
  EXPECT_EQ(migration::enum_default_value("knowledge_qa", "document_purpose"), "'knowledge_qa'::document_purpose");
  EXPECT_EQ(migration::enum_array_default_value("Collaborator", "role"), "'{Collaborator}'::role[]");
}

TEST(Migrator, FreshDatabaseGetsEverythingOnceThenNothing) {
  auto db = fresh_db();
  ASSERT_TRUE(migration::Migrator::up(db).has_value());
  auto applied = seaorm_db::migrator::applied(db);
  ASSERT_TRUE(applied.has_value());
  EXPECT_EQ(*applied, names(migration::Migrator::migrations()));
  // The sum of all times changes if a second run writes any row again with a new time, which a row
  // count alone would miss.
  auto stamp = one(db, "SELECT sum(applied_at) FROM schema_migrations");

  ASSERT_TRUE(migration::Migrator::up(db).has_value());
  EXPECT_EQ(one(db, "SELECT count(*) FROM schema_migrations"), "52");
  EXPECT_EQ(one(db, "SELECT sum(applied_at) FROM schema_migrations"), stamp);
  EXPECT_EQ(one(db, "SELECT count(*) FROM pg_extension WHERE extname = 'pg_trgm'"), "1");
}

TEST(Migrator, DatabaseAtAnEarlierMigrationIsBroughtUpToDate) {
  auto db = fresh_db();
  auto list = migration::Migrator::migrations();
  // The 35th entry is the one that seeds the administrator.
  std::vector<Migration> prefix(list.begin(), list.begin() + 35);  // through the seeded administrator
  ASSERT_TRUE(seaorm_db::migrator::apply_pending(db, prefix).has_value());
  // Team 1 and user 1 are the seeded rows, which is why the prefix has to reach that far.
  ASSERT_TRUE(db.execute("INSERT INTO chat_sessions (team_id, created_by_user_id) VALUES (1, 1)").has_value());

  ASSERT_TRUE(migration::Migrator::up(db).has_value());
  EXPECT_EQ(one(db, "SELECT count(*) FROM schema_migrations"), "52");
  // Rows written before the upgrade get the later columns' defaults.
  EXPECT_EQ(one(db, "SELECT category::text FROM chat_sessions"), "chat");
  // The column comes from the 49th migration, so finding it shows that the run went well past the
  // prefix.
  EXPECT_EQ(
      one(db,
          "SELECT count(*) FROM information_schema.columns WHERE table_name = 'api_keys' AND column_name = 'api_key_enc'"),
      "1");
}

TEST(Migrator, ChatSessionsMadeBeforeTheSequenceKeepTheirIdsAndNewOnesNeverMeetThem) {
  // The next id is one more than the larger of the highest id up to 9007199254740991 and the last
  // one the sequence gave out. An empty table gives 0 + 1 = 1 and two sequence ids give 2 + 1 = 3.
  // In the last case 9007199254740993 is just over the limit and is ignored like the time-based
  // id, so 41 + 1 = 42.
  const struct {
    const char* name;
    std::string before;  // sessions written before the upgrade
    std::string next;    // the id the next session gets
  } cases[] = {
      {"none", "", "1"},
      {"sequence ids", "INSERT INTO chat_sessions (team_id, created_by_user_id) VALUES (1, 1), (1, 1)", "3"},
      {"time-based ids beside small ones",
       "INSERT INTO chat_sessions (id, team_id, created_by_user_id) VALUES (7500000000000000001, 1, 1), (41, 1, 1), "
       "(9007199254740993, 1, 1)",
       "42"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = fresh_db();
    auto list = migration::Migrator::migrations();
    // Leaves out just the last entry, which must be the sequence migration for this test to mean
    // anything. A migration added after it calls for a shorter prefix.
    std::vector<Migration> prefix(list.begin(), list.end() - 1);
    ASSERT_TRUE(seaorm_db::migrator::apply_pending(db, prefix).has_value());
    if (!c.before.empty()) ASSERT_TRUE(db.execute(c.before).has_value());
    // Taken before the upgrade and compared afterwards, to show that no existing id was changed.
    // With no sessions both sides are "".
    const std::string ids = one(db, "SELECT string_agg(id::text, ',' ORDER BY id) FROM chat_sessions");
    ASSERT_TRUE(migration::Migrator::up(db).has_value());
    EXPECT_EQ(one(db, "SELECT string_agg(id::text, ',' ORDER BY id) FROM chat_sessions"), ids);
    EXPECT_EQ(one(db, "INSERT INTO chat_sessions (team_id, created_by_user_id) VALUES (1, 1) RETURNING id"), c.next);
  }
}

// A recorded name that the list does not contain stops the run.
TEST(Migrator, UnknownRecordedNameFailsBeforeAnyMigration) {
  auto db = fresh_db();
  // The history table is built by hand, as no run has created one yet.
  ASSERT_TRUE(db.execute("CREATE TABLE schema_migrations (version varchar PRIMARY KEY, applied_at bigint NOT NULL);"
                         "INSERT INTO schema_migrations VALUES ('m20990101_000000_gone', 1)")
                  .has_value());
  auto r = migration::Migrator::up(db);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(
      r.error().message,
      "Migration file of version 'm20990101_000000_gone' is missing, this migration has been applied but its file is missing");
  // users comes from the 11th migration; its absence shows that the run did not get that far.
  EXPECT_EQ(one(db, "SELECT count(*) FROM pg_tables WHERE tablename = 'users'"), "0");
}

TEST(Migrator, FailureInTheMiddleLeavesTheDatabaseAsBefore) {
  auto db = fresh_db();
  // A leftover object makes migration 11 (users) fail after ten types were created.
  ASSERT_TRUE(db.execute("CREATE TABLE users (id int); ALTER TABLE users ADD CONSTRAINT users_name_unique UNIQUE (id)")
                  .has_value());
  auto r = migration::Migrator::up(db);
  ASSERT_FALSE(r.has_value());
  // document_purpose belongs to the migrations before the failing one. That it is gone, along with
  // the history table, shows that the whole run is undone and not only the failing step.
  EXPECT_EQ(one(db, "SELECT count(*) FROM pg_type WHERE typname = 'document_purpose'"), "0");
  EXPECT_EQ(one(db, "SELECT count(*) FROM pg_tables WHERE tablename = 'schema_migrations'"), "0");
}

// The rows added here form a chain from user to team, knowledge base, mapping, note and chunks, so
// the rebuild has to cope with foreign keys at every level.
TEST(Migrator, RefreshRebuildsTheSchemaWithOnlySeedRows) {
  auto db = fresh_db();
  // The first run already seeds Admin, so the added rows use id 50 to stay clear of the seeded
  // ids.
  ASSERT_TRUE(migration::Migrator::up(db).has_value());
  // Two note chunks sharing a chunk id must not block rolling back the change that allowed it.
  ASSERT_TRUE(
      db.execute(
            "INSERT INTO users (id, name) VALUES (50, 'someone');"
            "INSERT INTO teams (id, name, created_by_user_id) VALUES (50, 't', 50);"
            "INSERT INTO knowledge_base (id, team_id, name, created_by_user_id, hash) VALUES (50, 50, 'kb', 50, 'h');"
            "INSERT INTO note_mapping (id, note_type, knowledge_id, team_id) VALUES (50, 'chat', 50, 50);"
            "INSERT INTO notes (id, team_id, content, created_by_user_id, parent_id) VALUES (50, 50, 'n', 50, 50);"
            "INSERT INTO note_chunk (note_id, chunk_id, chunk_index, chunk_text) VALUES (50, 'same', 0, 'a'), (50, 'same', 1, 'b')")
          .has_value());
  auto r = migration::Migrator::refresh(db);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(one(db, "SELECT count(*) FROM schema_migrations"), "52");
  // 'someone' must be gone and Admin present exactly once; a second copy would show up as
  // "Admin,Admin".
  EXPECT_EQ(one(db, "SELECT string_agg(name, ',') FROM users"), "Admin");
  // The tables were emptied before the rollback, so these 7 rows can only come from the migrations
  // run again.
  EXPECT_EQ(one(db, "SELECT count(*) FROM roles_permissions"), "7");
}
