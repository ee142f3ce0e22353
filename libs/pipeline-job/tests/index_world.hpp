#pragma once
// What the chunk jobs write to besides the database: the real vector server, the
// model fake as embedding endpoint and the BM42 stand-in as sparse model. `get` sets
// their settings, so call it before anything reads the configuration.
#include <cstdlib>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "test_support/model_fake.hpp"
#include "test_support/vector_server.hpp"
#include "vector_db/chunk_point.hpp"
#include "vector_db/json_payload.hpp"
#include "vector_db/qdrant.hpp"

namespace pipeline_job_test {

class IndexWorld {
 public:
  static constexpr int kDim = 32;
  static constexpr const char* kCollection = "velmora_chunks";

  static IndexWorld& get() {
    static IndexWorld world;
    return world;
  }

  test_support::ModelFake fake{kDim};

  // For tests that end the server mid job and start it again.
  test_support::VectorServer& server() { return server_; }

  // The points under the document id, a note's of the same id among them: id -> payload.
  std::map<std::string, nlohmann::json> points_of(std::int64_t document_id) const {
    return scroll(under_document_id(document_id));
  }
  // The document's own points, without a note's of the same id.
  std::map<std::string, nlohmann::json> document_points_of(std::int64_t document_id) const {
    auto request = under_document_id(document_id);
    *request.mutable_filter()->add_must_not()->mutable_filter() = vector_db::note_points_only();
    return scroll(std::move(request));
  }
  std::uint64_t note_points(std::int64_t kb, std::int64_t note_id) const {
    auto filter = vector_db::note_points_filter(note_id, kb);
    auto n = server_.client().count(kCollection, &filter);
    if (!n) throw std::runtime_error(n.error().text());
    return *n;
  }
  // One point of a note of knowledge base `kb`, as the note routes write it.
  void add_note_point(std::int64_t kb, std::int64_t note_id, std::int64_t user = 7) const {
    auto payload = vector_db::to_payload({{"team_id", 8},
                                          {"knowledge_base_id", kb},
                                          {"user_id", user},
                                          {"document_id", note_id},
                                          {"chunk_index", 0},
                                          {"text", "a note"},
                                          {"file_name", "note"},
                                          {"section_name", "note"},
                                          {"purposes", {"note"}}});
    auto written = server_.client().insert_points(
        kCollection, {vector_db::make_chunk_point(vector_db::new_point_uuid(), *payload,
                                                  std::vector<float>(kDim, 0.5f), {{1}, {1.0f}})});
    if (!written) throw std::runtime_error(written.error().text());
  }
  // Every point of the collection: id -> payload.
  std::map<std::string, nlohmann::json> all_points() const { return scroll({}); }

 private:
  static qdrant::ScrollPoints under_document_id(std::int64_t document_id) {
    qdrant::ScrollPoints request;
    auto* field = request.mutable_filter()->add_must()->mutable_field();
    field->set_key("document_id");
    field->mutable_match()->set_integer(document_id);
    return request;
  }
  std::map<std::string, nlohmann::json> scroll(qdrant::ScrollPoints request) const {
    request.set_collection_name(kCollection);
    request.set_limit(100000);
    request.mutable_with_payload()->set_enable(true);
    std::map<std::string, nlohmann::json> out;
    auto client = server_.client();
    auto exists = client.collection_exists(kCollection);
    if (!exists || !*exists) return out;
    auto answer = client.scroll(request);
    if (!answer) throw std::runtime_error(answer.error().text());
    for (const auto& p : answer->result()) out[p.id().uuid()] = vector_db::to_json(p.payload());
    return out;
  }

  IndexWorld() {
    auto set = [](const char* k, const std::string& v) { ::setenv(k, v.c_str(), 1); };
    set("QDRANT_URL", server_.url());
    set("QDRANT_API_KEY", "");
    set("QDRANT_CHUNK_COLLECTION_NAME", kCollection);
    set("VECTOR_SIZE", std::to_string(kDim));
    set("EMBEDDING_ENDPOINT", fake.base_url());
    set("EMBEDDING_MODEL", "embedder");
    set("INFINITY_API_KEY", "sk-test");
    const char* src = std::getenv("VELMORA_SOURCE_DIR");
    set("BM42_MODEL_DIR", std::string(src ? src : ".") + "/libs/sparse-emb/tests/data/bm42-standin");
  }
  test_support::VectorServer server_;
};

}  // namespace pipeline_job_test
