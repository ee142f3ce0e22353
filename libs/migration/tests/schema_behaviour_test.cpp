// What the schema enforces once every migration has run, checked against PostgreSQL.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "migration/migrator.hpp"
#include "seaorm_db/migrator.hpp"
#include "test_support/pg_cluster.hpp"

using seaorm_db::DatabaseConnection;

namespace {

// Runs every case against one PostgreSQL database that is created and migrated once, before the
// first test of the suite. Cases that write go through `run`, which reports both success and
// failure as an error, so the transaction is never committed; `one` reads the migrated rows
// directly. Because nothing a case writes is kept, the cases may run in any order and the seeded
// administrator stays intact. The database pointer is the only shared state.
class Schema : public ::testing::Test {
 protected:
  // The password hash must be in the environment before the migrations run: they store it with the
  // seeded administrator, and the administrator test reads it back unchanged.
  static void SetUpTestSuite() {
    ::setenv("ADMIN_PASSWORD_HASH", "$2b$12$abcdefghijklmnopqrstuu0123456789012345678901234567890", 1);
    auto url = test_support::PgCluster::shared().create_database();
    db_ = new DatabaseConnection(*DatabaseConnection::open(url));
    auto r = migration::Migrator::up(*db_);
    // A fatal assertion returns from this function at once, and the failed migration's own text is
    // printed with it.
    ASSERT_TRUE(r.has_value()) << r.error().display();
  }
  static void TearDownTestSuite() { delete db_; }

  // Runs `sql` inside a transaction that is always rolled back, so cases stay independent.
  static tl::expected<std::string, seaorm_db::DbErr> run(const std::string& setup, const std::string& sql) {
    // Both outcomes leave the callback as an error. A database error passes through with its
    // SQLSTATE and constraint name; a success becomes a custom error whose message carries the
    // first cell.
    return db_->transaction<std::string>([&](seaorm_db::Session& s) -> tl::expected<std::string, seaorm_db::DbErr> {
      // A setup failure is returned in the same form as a failure of `sql`, so a broken seed shows
      // up as an unexpected error in the case that used it. An empty setup is skipped.
      if (!setup.empty())
        if (auto r = s.execute(setup); !r) return tl::unexpected(r.error());
      auto r = s.query(sql);
      if (!r) return tl::unexpected(r.error());
      // The row and column counts are tested before cell (0, 0) is touched. No rows, no columns
      // and SQL NULL all become an empty string, which is why cases that expect NULL select
      // coalesce(..., 'null') to make it visible.
      std::string out = (r->rows() && r->columns() && !r->is_null(0, 0)) ? r->cell(0, 0) : "";
      // The prefix tells a successful statement from a database error: a count of 2 arrives as
      // "rolled back:2".
      return tl::unexpected(seaorm_db::DbErr::custom("rolled back:" + out));
    });
  }
  // Runs outside `run`'s transaction, so it should only be given statements that read. A failed
  // query is recorded as a test failure and yields an empty string, so the caller's comparison
  // fails as well.
  static std::string one(const std::string& sql) {
    auto r = db_->query(sql);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
    return (r && r->rows() && !r->is_null(0, 0)) ? r->cell(0, 0) : "";
  }

  // Static because GoogleTest builds a new fixture object for each test, while the connection has
  // to last for the whole suite.
  static DatabaseConnection* db_;
};
DatabaseConnection* Schema::db_ = nullptr;

// Base rows: users 2 and 3, a team of user 2, a knowledge base, a document, a session, a message.
const char* kSeed =
    "INSERT INTO users (id, name) VALUES (2, 'u2'), (3, 'u3');"
    "INSERT INTO teams (id, name, created_by_user_id) VALUES (10, 't', 2);"
    "INSERT INTO knowledge_base (id, team_id, name, created_by_user_id, hash) VALUES (20, 10, 'kb', 2, 'h20');"
    "INSERT INTO knowledge_base (id, team_id, parent_id, root_id, name, created_by_user_id, hash) VALUES (21, 10, 20, 20, 'sub', 2, 'h21');"
    "INSERT INTO knowledge_documents (id, knowledge_base_id, title, source_type, doc_type, splitter_name, created_by_user_id, hash_md5)"
    "  VALUES (30, 21, 'd', 'file_upload', 'pdf', 's', 3, 'md5');"
    "INSERT INTO knowledge_chunks (document_id, chunk_id, chunk_index, chunk_text) VALUES (30, 'c1', 0, 'x');"
    "INSERT INTO chat_sessions (id, team_id, created_by_user_id, doc_id) VALUES (40, 10, 3, 30);"
    "INSERT INTO chat_messages (id, session_id, sender_type, content, created_by_user_id, context_id) VALUES (50, 40, 'human', 'hi', 2, 'ctx');"
    "INSERT INTO note_mapping (id, note_type, knowledge_id, team_id) VALUES (60, 'document', 20, 10);"
    "INSERT INTO notes (id, team_id, content, created_by_user_id, parent_id) VALUES (70, 10, 'n', 2, 60);"
    "INSERT INTO note_chunk (note_id, chunk_id, chunk_index, chunk_text) VALUES (70, 'nc', 0, 'x');"
    "SELECT setval(s, 1000) FROM unnest(ARRAY['users_id_seq', 'teams_id_seq', 'knowledge_base_id_seq',"
    "  'knowledge_documents_id_seq', 'chat_sessions_id_seq', 'chat_messages_id_seq', 'note_mapping_id_seq', 'notes_id_seq']) s;";

struct Case {
  const char* what;
  const char* sql;
  // Takes three forms: a constraint name, '#' followed by an SQLSTATE where only the kind of error
  // is checked, or empty.
  const char* constraint;  // violated constraint, or "" when the statement succeeds
  // The word "not-null" is a marker, not a cell value: it asks for a not-null violation. Booleans
  // depend on the SQL: returned as they are they read "f", but cast or joined to text they read
  // "true" or "false".
  const char* result;      // first cell of the check query when it succeeds
};

}  // namespace

TEST_F(Schema, ConstraintsAndCascades) {
  // Each statement starts from the seed rows. Deleting base 20, for instance, must also remove its
  // child 21, document 30 with its chunk, and note 70, which hangs on mapping 60 of base 20, so
  // the three counts add up to 0. Where a user is deleted, other rows naming that user are first
  // removed or reassigned, so that only the reference under test is left.
  const std::vector<Case> cases = {
      {"user name unique", "INSERT INTO users (name) VALUES ('u2')", "users_name_unique", ""},
      {"several unnamed users",
       "INSERT INTO users (name) VALUES (NULL), (NULL); SELECT count(*) FROM users WHERE name IS NULL", "", "2"},
      {"team name per creator", "INSERT INTO teams (name, created_by_user_id) VALUES ('t', 2)", "uq_teams_name_creator",
       ""},
      {"same team name, other creator",
       "INSERT INTO teams (name, created_by_user_id) VALUES ('t', 3) RETURNING is_default", "", "f"},
      {"api key value unique",
       "INSERT INTO api_keys (user_id, team_id, name, api_key) VALUES (2, 10, 'a', 'k'), (3, 10, 'b', 'k')",
       "uq_api_key", ""},
      {"api key name per team",
       "INSERT INTO api_keys (user_id, team_id, name, api_key) VALUES (2, 10, 'a', 'k1'), (3, 10, 'a', 'k2')",
       "uq_team_key_name", ""},
      {"kb hash unique",
       "INSERT INTO knowledge_base (team_id, name, created_by_user_id, hash) VALUES (10, 'x', 2, 'h20')",
       "uq_team_parent_kb_name", ""},
      {"kb name per parent",
       "INSERT INTO knowledge_base (team_id, parent_id, name, created_by_user_id, hash) VALUES (10, 20, 'sub', 2, 'h22')",
       "uq_knowledge_base_hash", ""},
      {"kb defaults",
       "INSERT INTO knowledge_base (team_id, name, created_by_user_id, hash) VALUES (10, 'kb', 2, 'h23') RETURNING purpose::text || is_active || is_folder",
       "", "knowledge_qatruefalse"},
      {"document digest per kb",
       "INSERT INTO knowledge_documents (knowledge_base_id, title, source_type, doc_type, splitter_name, created_by_user_id, hash_md5) VALUES (21, 'e', 'chat', 'text', 's', 2, 'md5')",
       "uq_hash_md5_kb_id", ""},
      {"chunk overlap below size",
       "INSERT INTO knowledge_documents (knowledge_base_id, title, source_type, doc_type, splitter_name, created_by_user_id, chunk_size, chunk_overlap) VALUES (21, 'e', 'chat', 'text', 's', 2, 10, 10)",
       "check_chunk_overlap", ""},
      {"document defaults",
       "INSERT INTO knowledge_documents (knowledge_base_id, title, source_type, doc_type, splitter_name, created_by_user_id) VALUES (20, 'e', 'chat', 'text', 's', 2) RETURNING status::text || cardinality(purposes) || metadata::text || token_count",
       "", "pending0{}0"},
      {"chunk id unique",
       "INSERT INTO knowledge_chunks (document_id, chunk_id, chunk_index, chunk_text) VALUES (30, 'c1', 1, 'y')",
       "uq_chunk_id", ""},
      {"page number positive",
       "INSERT INTO knowledge_document_pages (document_id, page_number, content) VALUES (30, 0, 'p')",
       "check_page_number", ""},
      {"creator of a kb cannot go", "DELETE FROM users WHERE id = 2", "#23503", ""},
      {"creator of a session cannot go",
       "DELETE FROM chat_sessions WHERE created_by_user_id <> 3; DELETE FROM knowledge_documents; DELETE FROM users WHERE id = 3",
       "fk_created_by", ""},
      {"team delete cascades",
       "DELETE FROM teams WHERE id = 10; SELECT (SELECT count(*) FROM knowledge_base) + (SELECT count(*) FROM chat_messages) + (SELECT count(*) FROM note_chunk)",
       "", "0"},
      {"kb delete takes the subtree",
       "DELETE FROM knowledge_base WHERE id = 20; SELECT (SELECT count(*) FROM knowledge_documents) + (SELECT count(*) FROM knowledge_chunks) + (SELECT count(*) FROM notes)",
       "", "0"},
      {"document delete keeps sessions",
       "DELETE FROM knowledge_documents WHERE id = 30; SELECT coalesce(doc_id::text, 'null') FROM chat_sessions WHERE id = 40",
       "", "null"},
      {"message creator set null",
       "UPDATE teams SET created_by_user_id = 3; UPDATE knowledge_base SET created_by_user_id = 3; DELETE FROM notes; DELETE FROM users WHERE id = 2; SELECT coalesce(created_by_user_id::text, 'null') FROM chat_messages",
       "", "null"},
      {"context id may repeat",
       "INSERT INTO chat_messages (session_id, sender_type, content, context_id) VALUES (40, 'tool', 'x', 'ctx'); SELECT count(*) FROM chat_messages WHERE context_id = 'ctx'",
       "", "2"},
      {"one completion per message",
       "INSERT INTO chat_llm_completions (message_id, model_name, model_parameters, prompt_messages) VALUES (50, 'm', '{}', '[]'), (50, 'm', '{}', '[]')",
       "uq_message_id", ""},
      {"note chunk ids may repeat",
       "INSERT INTO note_chunk (note_id, chunk_id, chunk_index, chunk_text) VALUES (70, 'nc', 1, 'y'); SELECT count(*) FROM note_chunk",
       "", "2"},
      {"mapping needs a team", "INSERT INTO note_mapping (note_type, knowledge_id) VALUES ('chat', 20)", "",
       "not-null"},
      {"pipeline job retries bounded",
       "INSERT INTO pipeline_jobs (user_id, team_id, retries, max_retries) VALUES (2, 10, 4, 3)", "check_retries", ""},
      {"membership defaults",
       "INSERT INTO team_users (user_id, team_id) VALUES (3, 10) RETURNING roles::text[]::text || is_active", "",
       "{Collaborator}true"},
      {"session category default", "SELECT category::text FROM chat_sessions WHERE id = 40", "", "chat"},
  };
  for (const auto& c : cases) {
    // The seed is inserted anew for each case. PostgreSQL does not roll sequences back, but the
    // seed sets them to 1000 every time, so generated ids start at 1001 and never meet the fixed
    // ones.
    auto r = run(kSeed, c.sql);
    // Fatal, since the lines below read the error, which exists only when there is no value.
    ASSERT_FALSE(r.has_value()) << c.what;  // always rolled back
    const auto& e = r.error();
    // Has to be tested first: such a case has an empty constraint and would otherwise be taken for
    // one that succeeds.
    if (std::string(c.result) == "not-null") {
      EXPECT_EQ(e.sqlstate, "23502") << c.what << ": " << e.display();
    } else if (c.constraint[0] == '#') {
      // Skips the '#', so "#23503" is compared as "23503", a foreign key violation. User 2 created
      // the team, both bases and the note, so the case does not fix which key objects.
      EXPECT_EQ(e.sqlstate, c.constraint + 1) << c.what << ": " << e.display();
    } else if (*c.constraint) {
      EXPECT_EQ(e.constraint, c.constraint) << c.what << ": " << e.display();
    } else {
      // Compares the whole message, so a database error where success was expected fails here and
      // its text is printed.
      EXPECT_EQ(e.message, std::string("rolled back:") + c.result) << c.what << ": " << e.display();
    }
  }
}

TEST_F(Schema, UpdatedAtMovesOnlyOnRealChanges) {
  // Plants 2020 as a known old time in both tables. The checks compare with 2021: a row stamped by
  // the trigger lies after it, an untouched one before it.
  const char* setup =
      "INSERT INTO users (id, name) VALUES (5, 'u5');"
      "INSERT INTO teams (id, name, created_by_user_id) VALUES (15, 't5', 5);"
      "INSERT INTO knowledge_base (id, team_id, name, created_by_user_id, hash, updated_at)"
      "  VALUES (25, 15, 'kb', 5, 'h25', '2020-01-01T00:00:00Z');"
      "UPDATE teams SET name = 't6', updated_at = '2020-01-01T00:00:00Z' WHERE id = 15;";
  // Needs no constraint field, as every statement here is expected to succeed.
  struct T {
    const char* what;
    const char* sql;
    const char* result;
  };
  const std::vector<T> cases = {
      {"real change moves it",
       "UPDATE knowledge_base SET name = 'other' WHERE id = 25 RETURNING (updated_at > '2021-01-01')::text", "true"},
      {"same values keep it",
       "UPDATE knowledge_base SET name = 'kb' WHERE id = 25 RETURNING (updated_at > '2021-01-01')::text", "false"},
      {"explicit value kept",
       "UPDATE knowledge_base SET name = 'x', updated_at = '2019-05-05T00:00:00Z' WHERE id = 25 RETURNING extract(year from updated_at)::text",
       "2019"},
      {"tables without trigger",
       "UPDATE teams SET name = 't7' WHERE id = 15 RETURNING (updated_at > '2021-01-01')::text", "false"},
  };
  for (const auto& c : cases) {
    auto r = run(setup, c.sql);
    // Reads the error without a check because `run` never returns a value.
    EXPECT_EQ(r.error().message, std::string("rolled back:") + c.result) << c.what << ": " << r.error().display();
  }
}

TEST_F(Schema, SeededAdministratorInItsTeam) {
  // In SQL, joining NULL to text gives NULL, so one missing column would empty the whole string
  // and fail the comparison.
  EXPECT_EQ(one("SELECT id || ',' || system_admin || ',' || password FROM users WHERE name = 'Admin'"),
            "1,true,$2b$12$abcdefghijklmnopqrstuu0123456789012345678901234567890");
  EXPECT_EQ(one("SELECT t.name || ',' || t.is_default || ',' || tu.roles::text[]::text || ',' || tu.is_active "
                "FROM team_users tu JOIN teams t ON t.id = tu.team_id WHERE tu.user_id = 1"),
            "Admin Team,true,{SystemAdministrator},true");
  // PostgreSQL roles belong to the whole cluster, not to one database, so this count also sees
  // roles created through other databases of the cluster.
  EXPECT_EQ(one("SELECT count(*) FROM pg_roles WHERE rolname IN ('dunmarsh_application', 'dunmarsh_readonly')"), "2");
  EXPECT_EQ(one("SELECT count(*) FROM roles_permissions WHERE role = 'Collaborator'"), "2");
}

TEST_F(Schema, FirstUserBecomesAdministrator) {
  // Memberships and teams go before users because they refer to them. With the table empty, the
  // first insert must get the administrator flag although neither insert sets it; ids come from a
  // rising sequence, so ordering by id gives insertion order.
  auto r = run("DELETE FROM team_users; DELETE FROM teams; DELETE FROM users;",
               "INSERT INTO users (name) VALUES ('first'); INSERT INTO users (name) VALUES ('second');"
               "SELECT string_agg(name || '=' || system_admin, ',' ORDER BY id) FROM users");
  EXPECT_EQ(r.error().message, "rolled back:first=true,second=false");
}
