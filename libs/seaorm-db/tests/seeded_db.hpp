/*
 * Googletest fixture that gives each test suite its own migrated PostgreSQL database filled with a
 * fixed set of rows. Suite set-up creates the database, connects, runs the migrations and then
 * executes kWorld, in that order because the inserts need the migrated tables. The tests of a
 * suite share the one connection in db_ and the same rows, so what one test changes, later tests
 * of that suite see unless they undo it. The script ends by moving the listed sequences to 100000,
 * so the next generated id is 100001, clear of the fixed small ids.
 */
#pragma once
// A migrated database with a small, known world: users, teams, memberships, a knowledge
// base tree, documents, chunks, pages, notes, sessions and keys.
#include <string>

#include <gtest/gtest.h>

#include "migration/migrator.hpp"
#include "seaorm_db/migrator.hpp"
#include "seaorm_db/pool.hpp"
#include "test_support/pg_cluster.hpp"

// Users: 1 Admin (seeded), 2 owner, 3 manager, 4 collaborator, 5 outsider, 6 inactive member.
// Team 10 (by 2): members 2 (TeamManager), 3 (TeamManager), 4 (Collaborator), 6 (inactive).
// Team 11 (by 5): members 5, 4 (Collaborator). Team 12 default team of 2.
// Bases: 100 root (team 10) > 101 (root 100) > 102 (root 100); 200 another root (team 10); 300 (team 11).
inline const char* kWorld = R"SQL(
INSERT INTO users (id, name) VALUES (2, 'owner'), (3, 'manager'), (4, 'collab'), (5, 'outsider'), (6, 'inactive');
INSERT INTO teams (id, name, created_by_user_id) VALUES (10, 'research', 2), (11, 'other', 5);
INSERT INTO teams (id, name, created_by_user_id, is_default) VALUES (12, 'home', 2, true);
INSERT INTO team_users (user_id, team_id, roles) VALUES
  (2, 10, '{TeamManager}'), (3, 10, '{TeamManager}'), (4, 10, '{Collaborator}'), (5, 11, '{TeamManager}'),
  (4, 11, '{Collaborator}'), (2, 12, '{TeamManager}');
INSERT INTO team_users (user_id, team_id, roles, is_active) VALUES (6, 10, '{TeamManager}', false);
INSERT INTO knowledge_base (id, team_id, parent_id, root_id, name, created_by_user_id, hash, is_folder, created_at) VALUES
  (100, 10, NULL, 100, 'root', 2, 'h100', true, '2025-01-01T00:00:00Z'),
  (101, 10, 100, 100, 'sub', 2, 'h101', true, '2025-01-01T00:00:01Z'),
  (102, 10, 101, 100, 'subsub', 2, 'h102', true, '2025-01-01T00:00:01Z'),
  (200, 10, NULL, 200, 'other root', 2, 'h200', true, '2025-01-01T00:00:00Z'),
  (300, 11, NULL, NULL, 'theirs', 5, 'h300', false, '2025-01-01T00:00:00Z');
INSERT INTO knowledge_documents (id, knowledge_base_id, title, source_type, doc_type, splitter_name, created_by_user_id,
    hash_md5, status, purposes, file_size, tags, created_at, metadata) VALUES
  (1000, 100, 'root doc', 'file_upload', 'pdf', 'token', 2, 'same', 'completed', '{note,knowledge_qa}', 5000000000, '{a,b}',
     '2025-04-07T09:10:08.123+08:00',
     '{"fendrel": {"tree": [{"page_no": 1, "t": "a"}, {"page_no": 2, "t": "b"}, {"page_no": "1", "t": "c"}, {"t": "d"}, {"page_no": 1, "t": "e"}], "citation_blocks": []}}'),
  (1001, 101, 'sub doc', 'file_upload', 'doc', 'token', 4, 'same', 'failed', '{}', NULL, '{}', '2025-01-02T00:00:00Z', '{}'),
  (1002, 102, 'deep doc', 'web_scrape', 'html', 'token', 2, 'deep', 'pending', '{}', NULL, NULL, '2025-01-03T00:00:00Z', '{}'),
  (1003, 200, 'other root doc', 'api_input', 'text', 'token', 2, 'same', 'failed', '{}', NULL, NULL, '2025-01-04T00:00:00Z', '{}'),
  (1004, 300, 'their doc', 'chat', 'text', 'token', 5, 'same', 'completed', '{}', NULL, NULL, '2025-01-05T00:00:00Z', '{}');
INSERT INTO knowledge_chunks (id, document_id, chunk_id, chunk_index, chunk_text, page_no, metadata) VALUES
  (5000, 1000, 'uuid-a', 0, 'first', '{3,4}', '{"k": 1}'), (5001, 1000, 'uuid-b', 1, 'second', NULL, NULL);
INSERT INTO knowledge_document_pages (document_id, page_number, content) VALUES (1000, 1, 'p1'), (1000, 2, 'p2');
INSERT INTO note_mapping (id, note_type, source_id, knowledge_id, team_id) VALUES (60, 'general', NULL, 100, 10);
INSERT INTO notes (id, team_id, title, content, metadata, tags, created_by_user_id, parent_id, color)
  VALUES (9223372036854775000, 10, 'note', 'text', '{"n": true}', NULL, 2, 60, 'yellow');
INSERT INTO note_chunk (id, note_id, chunk_id, chunk_index, chunk_text) VALUES (70, 9223372036854775000, 'nc', 0, 'x');
SELECT setval(s, 100000) FROM unnest(ARRAY['users_id_seq', 'teams_id_seq', 'knowledge_base_id_seq',
  'knowledge_documents_id_seq', 'knowledge_chunks_id_seq', 'note_mapping_id_seq', 'note_chunk_id_seq',
  'chat_sessions_id_seq', 'chat_messages_id_seq', 'api_keys_id_seq']) s;
)SQL";

class SeededDb : public ::testing::Test {
 protected:
  // Googletest calls this once before the first test of each suite, derived fixtures included, not
  // before each test. It must return void, since a failing ASSERT_TRUE returns from it at once.
  static void SetUpTestSuite() {
    auto url = test_support::PgCluster::shared().create_database();
    // Assigned before the checks below, so TearDownTestSuite still frees the connection when the
    // migration or the inserts fail.
    db_ = new seaorm_db::DatabaseConnection(*seaorm_db::DatabaseConnection::open(url));
    auto m = migration::Migrator::up(*db_);
    ASSERT_TRUE(m.has_value()) << m.error().display();
    // The whole script goes out in one call. It inserts users from id 2 on, as user 1 has to be
    // there from the migrations.
    auto w = db_->execute(kWorld);
    ASSERT_TRUE(w.has_value()) << w.error().display();
  }
  static void TearDownTestSuite() {
    delete db_;
    // Cleared so that no dangling pointer is left between suites; the next suite's set-up stores
    // its own connection here.
    db_ = nullptr;
  }
  // Reads one value as text: the first column of the first row. A failed query, no rows and a NULL
  // all give "", so a caller can't tell them from a stored empty string. With the seeded rows, the
  // name of user 4 reads "collab", while page_no of chunk 5001 is NULL and reads "".
  static std::string one(const std::string& sql) {
    auto r = db_->query(sql);
    // EXPECT rather than ASSERT because the function returns a value; a failed query marks the
    // test failed, yet the test runs on with "".
    EXPECT_TRUE(r.has_value()) << sql << ": " << (r ? "" : r.error().display());
    // The order matters: the short-circuit keeps cell (0, 0) from being touched when the query
    // failed or returned no row.
    return (r && r->rows() && !r->is_null(0, 0)) ? r->cell(0, 0) : "";
  }
  static seaorm_db::DatabaseConnection* db_;
};
// Inline, so that several test sources can include this header without defining the pointer twice.
inline seaorm_db::DatabaseConnection* SeededDb::db_ = nullptr;
