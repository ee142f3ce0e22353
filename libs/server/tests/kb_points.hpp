#pragma once
// The vector side of the knowledge-base tests: the real vector server as the process's
// vector store, and chunk points written and counted per knowledge base.
#include <cstdint>
#include <string>

#include "conf/config.hpp"
#include "kb_world.hpp"
#include "test_support/vector_server.hpp"
#include "vector_db/chunk_point.hpp"
#include "vector_db/qdrant.hpp"

namespace kb_test {

class Points {
 public:
  // Points the process configuration at the shared server and a fresh chunk collection.
  static Points& get() {
    static Points points;
    return points;
  }

  // `n` points of one document (a negative id for vector-only points) in a knowledge base;
  // with the purpose "note" they are a note's points.
  void add(std::int64_t kb, std::int64_t document, int n = 2, const std::string& purpose = "knowledge_qa") const {
    std::vector<qdrant::PointStruct> batch;
    for (int i = 0; i < n; ++i) {
      auto payload = vector_db::to_payload({{"team_id", 100},
                                            {"knowledge_base_id", kb},
                                            {"user_id", 10},
                                            {"document_id", document},
                                            {"chunk_index", i},
                                            {"text", "chunk"},
                                            {"file_name", "f.pdf"},
                                            {"section_name", ""},
                                            {"purposes", {purpose}}});
      std::vector<float> dense(8, 0.5f);
      dense[i % 8] = 1.0f;
      batch.push_back(vector_db::make_chunk_point(vector_db::new_point_uuid(), *payload, dense, {{1}, {1.0f}}));
    }
    auto r = client().insert_points(collection_, batch);
    if (!r) throw std::runtime_error(r.error().text());
  }

  std::uint64_t count(std::int64_t kb) const {
    auto filter = vector_db::integer_should_filter("knowledge_base_id", {kb});
    auto r = client().count(collection_, &filter);
    if (!r) throw std::runtime_error(r.error().text());
    return *r;
  }

  vector_db::QdrantVectorDB client() const { return test_support::VectorServer::shared().client(); }
  const std::string& collection() const { return collection_; }

 private:
  Points() : collection_(test_support::unique_collection("kb")) {
    World::get();  // fills the configuration environment before its first use
    auto& server = test_support::VectorServer::shared();
    conf::update_config([&](conf::Config& c) {
      c.qdrant_url = server.url();
      c.qdrant_api_key = server.api_key().value_or("");
      c.qdrant_chunk_collection_name = collection_;
    });
    auto made = client().create_doc_collection(collection_, 8, 100);
    if (!made) throw std::runtime_error(made.error().text());
  }
  std::string collection_;
};

}  // namespace kb_test
