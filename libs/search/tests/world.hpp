/*
 * Builds one shared search environment on the first call of World::get() and keeps it for the rest
 * of the process. The constructor points the settings at the database, the vector server and the
 * model fake, and only then loads the config, inserts the rows and creates the chunk collection.
 * The rows are there from the start, but chunk points exist only after a test calls add_points,
 * which takes its ids from a DocSpec. Tests share the database and the collection, so what one
 * test writes is seen by those that run later in the same process.
 */
#pragma once
// The world of the search tests: a migrated throwaway database with three teams, their
// members, knowledge bases, documents (one soft-deleted), chunk rows and a note; the
// real vector server holding the chunk points of those documents; the shared model
// fake for embeddings, reranking and chat; the BM42 stand-in as the sparse model.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "conf/config.hpp"
#include "migration/migrator.hpp"
#include "model_hub/sparse.hpp"
#include "seaorm_db/connection.hpp"
#include "test_support/config_env.hpp"
#include "test_support/model_fake.hpp"
#include "test_support/pg_cluster.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/vector_server.hpp"
#include "vector_db/chunk_point.hpp"
#include "vector_db/json_payload.hpp"
#include "vector_db/qdrant.hpp"
#include "world_run.hpp"

namespace search::testing {

// The model fake, the dense vectors in add_points and the collection all use this length. They
// must agree, since the vector server refuses a vector whose length differs from that of its
// collection.
inline constexpr int kDim = 64;
// Used both for the setting that the searched code reads and for creating and filling the
// collection, so the two cannot drift apart.
inline constexpr const char* kCollection = "velmora_chunks";

// Users: 2 manager of A, 3 collaborator of A, 5 manager of B, 7 in no team (an inactive
// member of C). Teams: A = 10, B = 20, C = 30. Bases: 100 (A), 200 (B), 300 (C).
// Documents: 1001, 1002 in 100 by 2; 1003 in 100 by 2, soft-deleted; 2001, 2002 in 200
// by 5; 3001 in 300 by 7. Note 9001 (team A) with note chunk row 70.
inline const char* kWorldSql = R"SQL(
INSERT INTO users (id, name) VALUES (2, 'ann'), (3, 'carl'), (5, 'bea'), (7, 'solo');
INSERT INTO teams (id, name, created_by_user_id) VALUES (10, 'A', 2), (20, 'B', 5), (30, 'C', 7);
INSERT INTO team_users (user_id, team_id, roles, is_active) VALUES
  (2, 10, '{TeamManager}', true), (3, 10, '{Collaborator}', true), (5, 20, '{TeamManager}', true),
  (7, 30, '{TeamManager}', false);
INSERT INTO knowledge_base (id, team_id, parent_id, root_id, name, created_by_user_id, hash, is_folder) VALUES
  (100, 10, NULL, 100, 'a', 2, 'ha', false), (200, 20, NULL, 200, 'b', 5, 'hb', false),
  (300, 30, NULL, 300, 'c', 7, 'hc', false);
INSERT INTO knowledge_documents (id, knowledge_base_id, title, content, source_path, source_type, doc_type,
    splitter_name, created_by_user_id, status, purposes, is_active, created_at) VALUES
  (1001, 100, 'a1', 'content a1', '/a1.pdf', 'file_upload', 'pdf', 'token', 2, 'completed', '{knowledge_qa}', true, '2025-01-01T00:00:00Z'),
  (1002, 100, 'a2', 'content a2', '/a2.pdf', 'file_upload', 'pdf', 'token', 2, 'completed', '{knowledge_qa}', true, '2025-01-01T00:00:00Z'),
  (1003, 100, 'a3', 'content a3', '/a3.pdf', 'file_upload', 'pdf', 'token', 2, 'completed', '{knowledge_qa}', false, '2025-01-01T00:00:00Z'),
  (2001, 200, 'b1', 'content b1', '/b1.pdf', 'file_upload', 'pdf', 'token', 5, 'completed', '{knowledge_qa}', true, '2025-01-01T00:00:00Z'),
  (2002, 200, 'b2', 'content b2', '/b2.pdf', 'file_upload', 'pdf', 'token', 5, 'completed', '{knowledge_qa}', true, '2025-01-01T00:00:00Z'),
  (3001, 300, 'c1', 'content c1', '/c1.pdf', 'file_upload', 'pdf', 'token', 7, 'completed', '{knowledge_qa}', true, '2025-01-01T00:00:00Z');
INSERT INTO knowledge_chunks (id, document_id, chunk_id, chunk_index, chunk_text) VALUES
  (501, 1001, 'c-1001-0', 0, 'chunk zero'), (502, 1003, 'c-1003-0', 0, 'gone');
INSERT INTO note_mapping (id, note_type, source_id, knowledge_id, team_id) VALUES (60, 'general', NULL, 100, 10);
INSERT INTO notes (id, team_id, title, content, metadata, created_by_user_id, parent_id, color)
  VALUES (9001, 10, 'note', 'note text', '{}', 2, 60, 'yellow');
INSERT INTO note_chunk (id, note_id, chunk_id, chunk_index, chunk_text) VALUES (70, 9001, 'nc', 0, 'note chunk');
)SQL";

// The ids that a chunk point carries in its payload, next to its text.
struct DocSpec {
  std::int64_t id, kb, team, user;
};
// Must match the rows in kWorldSql, which nothing checks: {2001, 200, 20, 5} is document 2001 in
// base 200 of team 20, created by user 5. The soft-deleted 1003 is listed too, so a test can give
// it points.
inline const std::vector<DocSpec> kDocs = {{1001, 100, 10, 2}, {1002, 100, 10, 2}, {1003, 100, 10, 2},
                                           {2001, 200, 20, 5}, {2002, 200, 20, 5}, {3001, 300, 30, 7}};

// Without the variable the path is relative, so the model directory is found only when the tests
// run from the source root.
inline std::string source_dir() {
  const char* src = std::getenv("VELMORA_SOURCE_DIR");
  return src ? src : ".";
}

class World {
 public:
  // The static is built on the first call, and the language makes that safe across threads. If the
  // constructor throws, the object does not count as built and the next call tries again.
  static World& get() {
    static World w;
    return w;
  }

  // Embedding, reranking and chat settings all point at this one server.
  test_support::ModelFake fake{kDim};

  // Chunk points of a document: text i of `texts` becomes chunk i.
  void add_points(const DocSpec& d, const std::vector<std::string>& texts,
                  std::vector<std::string> purposes = {"knowledge_qa"}) {
    std::vector<qdrant::PointStruct> points;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      // The chunk index restarts at 0 on each call, so a second call for the same document repeats
      // the indexes of the first.
      nlohmann::json payload = {{"team_id", d.team},
                                {"knowledge_base_id", d.kb},
                                {"user_id", d.user},
                                {"document_id", d.id},
                                {"chunk_index", i},
                                {"text", texts[i]},
                                {"file_name", "doc" + std::to_string(d.id) + ".pdf"},
                                {"section_name", "s"},
                                {"purposes", purposes}};
      auto point = vector_db::build_point(
          *vector_db::to_payload(payload),
          [](const std::string& t) -> tl::expected<std::vector<float>, std::string> {
            // Calls the static function directly, so filling the collection sends no embedding
            // request to the fake server.
            return test_support::ModelFake::embed(t, kDim);
          },
          [](const std::string& t) -> tl::expected<vector_db::SparseVector, vector_db::Error> {
            // The model takes a batch. One text goes in, so front() below is its vector.
            auto e = (*model_hub::sparse_model_inst())->embed(std::vector<std::string>{t});
            if (!e) return tl::unexpected(vector_db::Error::general(e.error().message));
            return vector_db::SparseVector{e->front().indices, e->front().values};
          });
      // A failure while preparing data throws, so the test stops here and does not go on to search
      // an incomplete collection.
      if (!point) throw std::runtime_error(point.error().text());
      points.push_back(std::move(*point));
    }
    auto r = client().insert_points(kCollection, std::move(points));
    if (!r) throw std::runtime_error(r.error().text());
  }

  vector_db::QdrantVectorDB client() const { return server_.client(); }
  std::string url() const { return server_.url(); }
  std::uint16_t http_port() const { return server_.http_port(); }
  // Returns the process-wide connection, not one owned by World.
  const seaorm_db::DatabaseConnection& db() const { return seaorm_db::get_db(); }

 private:
  World() {
    const std::string db_url = test_support::PgCluster::shared().create_database();
    const auto synonyms = dir_.path() / "synonyms.csv";
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the config is loaded. Its one row lists two variants, GNN and graph network, split by
    // a semicolon.
    std::ofstream(synonyms) << "canonical,variants,variant_count,source\n"
                               "graph neural network,GNN;graph network,7,manual\n";
    // The last argument lets these values replace those from the caller's shell. They must all be
    // set before conf::config() below.
    auto set = [](const char* k, const std::string& v) { ::setenv(k, v.c_str(), 1); };
    set("QDRANT_URL", server_.url());
    set("QDRANT_API_KEY", "");
    set("QDRANT_CHUNK_COLLECTION_NAME", kCollection);
    set("DATABASE_URL", db_url);
    set("EMBEDDING_ENDPOINT", fake.base_url());
    set("RERANKER_ENDPOINT", fake.base_url());
    set("LLM_ENDPOINT", fake.base_url());
    set("EMBEDDING_MODEL", "embedder");
    set("RERANKER_MODEL", "ranker");
    set("LLM_MODEL_NAME", "planner");
    set("INFINITY_API_KEY", "sk-test");
    set("RERANKER_THRESHOLD", "0.5");
    set("SYNONYMS_DICT", synonyms.string());
    set("BM42_MODEL_DIR", source_dir() + "/libs/sparse-emb/tests/data/bm42-standin");
    set("MODE", "server");
    ::unsetenv("LOCAL_MODE");
    // LOCAL_MODE is cleared both before and after this call, so the config loads without it
    // whatever the call puts into the environment.
    test_support::fill_config_environment();
    ::unsetenv("LOCAL_MODE");
    conf::config();
    // The inserts below need the migrated tables, so this has to stay ahead of them.
    migration::install();
    const auto& db = seaorm_db::connection::get_db_with_url(db_url);
    // The rows go in as one script, and an error in it ends the construction with the database's
    // message.
    auto w = db.execute(kWorldSql);
    if (!w) throw std::runtime_error(w.error().display());
    auto c = client().create_doc_collection(kCollection, kDim, 10);
    if (!c) throw std::runtime_error(c.error().text());
  }
  // The directory and the server are declared below the constructor but are ready before its body
  // runs, which already uses their path and address.
  test_support::TempDir dir_{"search"};
  test_support::VectorServer server_;
};

}  // namespace search::testing
