// Collection creation and the chunk collection's nine payload indexes.
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "test_support/log_capture.hpp"
#include "test_support/vector_server.hpp"
#include "vector_db/json_payload.hpp"
#include "utils/loopback_port.hpp"

namespace vector_db {
namespace {

using test_support::unique_collection;

// Field names with the index type the server reports for them. The helper below also checks the
// total, so adding or removing an index means changing both this map and the number 9.
const std::map<std::string, qdrant::PayloadSchemaType> kExpectedIndexes = {
    {"team_id", qdrant::Integer},     {"user_id", qdrant::Integer},     {"knowledge_base_id", qdrant::Integer},
    {"document_id", qdrant::Integer}, {"chunk_index", qdrant::Integer}, {"text", qdrant::Text},
    {"file_name", qdrant::Text},      {"section_name", qdrant::Text},   {"purposes", qdrant::Keyword}};

// The total together with the lookup of each name proves that exactly these indexes exist. It also
// expects dense vectors of size 8, so tests using it must create their collection with that size.
// A failing ASSERT leaves only this helper; the calling test goes on.
void expect_nine_indexes(const QdrantVectorDB& db, const std::string& name) {
  auto info = db.get_collection_info(name);
  ASSERT_TRUE(info) << info.error().text();
  ASSERT_EQ(info->payload_schema_size(), 9);
  for (const auto& [field, type] : kExpectedIndexes) {
    ASSERT_TRUE(info->payload_schema().count(field)) << field;
    EXPECT_EQ(info->payload_schema().at(field).data_type(), type) << field;
  }
  const auto& params = info->config().params();
  // The dense vectors must be stored under a name, not as the collection's single unnamed vector;
  // the lookup of "dense" depends on it.
  ASSERT_TRUE(params.vectors_config().has_params_map());
  EXPECT_EQ(params.vectors_config().params_map().map().at("dense").size(), 8u);
  EXPECT_EQ(params.vectors_config().params_map().map().at("dense").distance(), qdrant::Cosine);
  // With this modifier the server itself weighs sparse terms by inverse document frequency.
  EXPECT_EQ(params.sparse_vectors_config().map().at("sparse").modifier(), qdrant::Idf);
}

TEST(CollectionSetup, CreatesCollectionWithNineIndexesOnce) {
  auto db = test_support::VectorServer::shared().client();
  auto name = unique_collection("setup");
  auto first = db.create_doc_collection(name, 8, 1);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->name, name);
  expect_nine_indexes(db, name);
  // A repeat by another caller must succeed and leave the same nine indexes, neither failing on
  // the existing collection nor adding to it.
  auto second = db.create_doc_collection(name, 8, 2);
  ASSERT_TRUE(second) << second.error().text();
  expect_nine_indexes(db, name);
  ASSERT_TRUE(db.delete_collection(name));
}

TEST(CollectionSetup, CallersRacingToCreateTheCollectionAllSucceed) {
  // The first documents of a fresh install are chunked at once, each job making sure the
  // collection exists.
  auto db = test_support::VectorServer::shared().client();
  // What the set-up expects (no collection yet, one made meanwhile) is no error of the log.
  test_support::LogCapture logs;
  // Each round uses a new name, so the callers race over an absent collection three times.
  for (int round = 0; round < 3; ++round) {
    auto name = unique_collection("race");
    std::vector<std::future<Result<DocCollection>>> callers;
    // The async policy gives each caller its own thread; a deferred one would run only at get(),
    // one after the other, and there would be no race. The name is captured by reference, which
    // holds because all futures are collected before the round ends.
    for (int i = 0; i < 4; ++i)
      callers.push_back(
          std::async(std::launch::async, [&db, &name, i] { return db.create_doc_collection(name, 8, i); }));
    for (auto& caller : callers) {
      auto made = caller.get();
      EXPECT_TRUE(made) << made.error().text();
    }
    expect_nine_indexes(db, name);
    ASSERT_TRUE(db.delete_collection(name));
  }
  // Only error events fail the test; lower levels are allowed.
  for (const auto& e : logs.events()) EXPECT_NE(e.level, "error") << e.message;
}

TEST(CollectionSetup, AddsIndexesMissingFromAnExistingCollection) {
  auto db = test_support::VectorServer::shared().client();
  auto name = unique_collection("partial");
  // Starts with a bare collection and one index, team_id, so the set-up has to add the other eight
  // without stumbling over the one already there.
  ASSERT_TRUE(db.create_collection(name, 8, qdrant::Cosine));
  qdrant::PayloadIndexParams p;
  p.mutable_integer_index_params()->set_lookup(true);
  ASSERT_TRUE(db.create_payload_index(name, "team_id", qdrant::FieldTypeInteger, p));
  auto r = db.create_doc_collection(name, 8, 1);
  ASSERT_TRUE(r) << r.error().text();
  expect_nine_indexes(db, name);
  ASSERT_TRUE(db.delete_collection(name));
}

TEST(CollectionSetup, CreateCollectionLeavesAnExistingOneUnchanged) {
  auto db = test_support::VectorServer::shared().client();
  auto name = unique_collection("keep");
  ASSERT_TRUE(db.create_collection(name, 8, qdrant::Cosine));
  // Different size and distance on purpose: the call still reports success, and the size read back
  // below is 8, not 16.
  ASSERT_TRUE(db.create_collection(name, 16, qdrant::Dot));
  auto info = db.get_collection_info(name);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->config().params().vectors_config().params_map().map().at("dense").size(), 8u);
  ASSERT_TRUE(db.delete_collection(name));
}

// A collection keeps the sparse model it was made with, whatever later callers would make
// new collections with; one made before the model was recorded is taken as BM42 once it
// holds points, and takes the caller's model while it holds none.
TEST(CollectionSetup, SparseModelIsRecordedOnceAndKept) {
  auto db = test_support::VectorServer::shared().client();
  struct Case {
    std::string first, later;
  };
  // Both orders are tried, so a model that merely happened to be the default could not pass.
  for (const auto& [first, later] : {Case{"bm25", "bm42"}, Case{"bm42", "bm25"}}) {
    auto name = unique_collection("sparse-model");
    auto made = db.create_doc_collection(name, 8, 1, first);
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_EQ(made->sparse_model, first);
    EXPECT_EQ(made->vector_size, 8u);
    auto again = db.create_doc_collection(name, 16, 1, later);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(again->sparse_model, first);
    EXPECT_EQ(again->vector_size, 8u);  // the collection's size, not the one asked for
    // The model passed here is only a fallback for a collection without a recorded one, so the
    // first model must come back.
    auto read = db.doc_collection(name, later);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->sparse_model, first);
    ASSERT_TRUE(db.delete_collection(name));
  }

  // Made through create_collection, which records no sparse model, and left without points.
  auto empty = unique_collection("unrecorded-empty");
  ASSERT_TRUE(db.create_collection(empty, 8, qdrant::Cosine));
  // Two reads with different models each get their own back, which shows that the first read
  // stored nothing. The order matters: the next create call records "bm25", and from then on a
  // caller asking for "bm42" is given "bm25".
  EXPECT_EQ(db.doc_collection(empty, "bm25")->sparse_model, "bm25");  // read only: nothing recorded
  EXPECT_EQ(db.doc_collection(empty, "bm42")->sparse_model, "bm42");
  EXPECT_EQ(db.create_doc_collection(empty, 8, 1, "bm25")->sparse_model, "bm25");
  EXPECT_EQ(db.create_doc_collection(empty, 8, 1, "bm42")->sparse_model, "bm25");
  // Looks at the metadata on the server itself, not at the answer of the set-up call.
  EXPECT_EQ(db.get_collection_info(empty)->config().metadata().at(kSparseModelKey).string_value(), "bm25");

  auto filled = unique_collection("unrecorded-filled");
  ASSERT_TRUE(db.create_collection(filled, 2, qdrant::Cosine));
  std::vector<qdrant::PointStruct> points;
  // One point is enough to make the collection count as filled; its dense vector has the 2 values
  // the collection was created with.
  points.push_back(make_chunk_point(new_point_uuid(), *to_payload({{"document_id", 1}}), {1.0f, 0.0f}, {{7}, {1.0f}}));
  ASSERT_TRUE(db.insert_points(filled, std::move(points)));
  // Asking for "bm25" has no effect here, as the points already present decide the model.
  EXPECT_EQ(db.doc_collection(filled, "bm25")->sparse_model, kUnrecordedSparseModel);
  auto adopted = db.create_doc_collection(filled, 2, 1, "bm25");
  ASSERT_TRUE(adopted) << adopted.error().text();
  EXPECT_EQ(adopted->sparse_model, kUnrecordedSparseModel);
  EXPECT_EQ(adopted->vector_size, 2u);
  // The set-up also writes the assumed model down, so later callers find it recorded.
  EXPECT_EQ(db.get_collection_info(filled)->config().metadata().at(kSparseModelKey).string_value(),
            kUnrecordedSparseModel);
  ASSERT_TRUE(db.delete_collection(empty));
  ASSERT_TRUE(db.delete_collection(filled));
  // After removal the lookup must report NotFound instead of answering from the fallback model or
  // from anything remembered about the collection.
  EXPECT_EQ(db.doc_collection(filled, "bm25").error().code, grpc::StatusCode::NOT_FOUND);
}

TEST(CollectionSetup, DenseSizeMismatchNamesBothSizesAndTheSetting) {
  // Needs no server, only the text. The sizes differ so that swapping the model's 1536 and the
  // collection's 1024 would show.
  const std::string text = dense_size_mismatch(DocCollection{"velmora_chunks", 1024, "bm25"}, 1536);
  EXPECT_EQ(text,
            "the embedding model answers vectors of 1536 values but the collection velmora_chunks holds vectors of "
            "1024: set VECTOR_SIZE to 1536 (an existing collection keeps its size until it is removed and its "
            "documents are added again) or use an embedding model whose vectors have 1024 values");
}

TEST(CollectionSetup, MissingCollectionInformationIsAnError) {
  auto db = test_support::VectorServer::shared().client();
  auto info = db.get_collection_info(unique_collection("absent"));
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().code, grpc::StatusCode::NOT_FOUND);
}

TEST(CollectionSetup, UnreachableServerFailsTheCallNotTheConstruction) {
  // A port nobody listens on, so connecting is refused.
  auto port = utils::free_loopback_port();
  auto db = QdrantVectorDB::create("http://127.0.0.1:" + std::to_string(port), "",
                                   {std::chrono::milliseconds(500), std::chrono::milliseconds(200)});
  ASSERT_TRUE(db);
  auto exists = db->collection_exists("x");
  ASSERT_FALSE(exists);
  EXPECT_EQ(exists.error().code, grpc::StatusCode::UNAVAILABLE);
  // The existence check made before the delete is what fails, so the error carries that step's
  // prefix. Searching backwards from position 0 and expecting 0 tests that the message starts with
  // it.
  auto del = db->delete_points_by_document_ids("x", std::vector<std::int64_t>{1});
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error().message.rfind("Failed to check if collection exists: ", 0), 0u) << del.error().message;
}

}  // namespace
}  // namespace vector_db
