// The store across restarts: what was acknowledged comes back, deletions and payload
// changes included, after the log has been compacted.
#include <map>
#include <random>

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "test_support/temp_dir.hpp"

#include "vector_server/store.hpp"
#include "vector_server/wal.hpp"

namespace vector_server {
namespace {

// Drives Store through real folders: requests built by chunk_collection() and point() go to an
// open store, the store is destroyed at the end of its scope, and the same folder is opened again
// to compare what comes back. The restart tests reopen twice, so that the log as first written and
// the log left by the first reopening are both read. One store must be gone before the next opens,
// because a folder in use refuses a second store.
qdrant::CreateCollection chunk_collection() {
  qdrant::CreateCollection c;
  c.set_collection_name("chunks");
  auto& d = (*c.mutable_vectors_config()->mutable_params_map()->mutable_map())["dense"];
  d.set_size(3);
  d.set_distance(qdrant::Cosine);
  (*c.mutable_sparse_vectors_config()->mutable_map())["sparse"].set_modifier(qdrant::Idf);
  return c;
}

// The vectors follow from the id, so points differ without random data: id 9 gets dense {1, 9,
// 0.5} and sparse index 9 % 7 = 2 with value 1. The three dense values match the size
// chunk_collection() declares.
qdrant::PointStruct point(std::uint64_t id, std::int64_t doc) {
  qdrant::PointStruct p;
  p.mutable_id()->set_num(id);
  (*p.mutable_payload())["document_id"].set_integer_value(doc);
  auto& named = *p.mutable_vectors()->mutable_vectors()->mutable_vectors();
  for (float x : {1.0f, static_cast<float>(id), 0.5f}) named["dense"].mutable_dense()->add_data(x);
  named["sparse"].mutable_sparse()->add_indices(static_cast<std::uint32_t>(id % 7));
  named["sparse"].mutable_sparse()->add_values(1.0f);
  return p;
}

// Without doc the request has no filter and counts the whole collection. A failed request is
// recorded as a test failure before 0 is returned, so an expected count of 0 cannot hide an error.
std::uint64_t count(const Store& store, std::optional<std::int64_t> doc = std::nullopt) {
  qdrant::CountPoints req;
  req.set_collection_name("chunks");
  if (doc) {
    auto* f = req.mutable_filter()->add_must()->mutable_field();
    f->set_key("document_id");
    f->mutable_match()->set_integer(*doc);
  }
  auto r = store.count(req);
  EXPECT_TRUE(r);
  return r ? r->result().count() : 0;
}

// Ids 0 to 29 spread over documents 0, 1 and 2, ten each. Deleting document 0 leaves 20 points,
// and moving point 1 from document 1 to document 5 leaves 9 and 1, with the total still 20.
TEST(Store, RestartRestoresPointsIndexesDeletionsAndPayloadChanges) {
  test_support::TempDir temp("store");
  const auto& dir = temp.path();
  {
    auto store = Store::open(dir);
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->create_collection(chunk_collection()));
    qdrant::CreateFieldIndexCollection idx;
    idx.set_collection_name("chunks");
    idx.set_field_name("document_id");
    idx.set_field_type(qdrant::FieldTypeInteger);
    ASSERT_TRUE((*store)->create_index(idx));
    qdrant::UpsertPoints up;
    up.set_collection_name("chunks");
    for (std::uint64_t i = 0; i < 30; ++i) *up.add_points() = point(i, static_cast<std::int64_t>(i % 3));
    ASSERT_TRUE((*store)->upsert(up));
    qdrant::DeletePoints del;
    del.set_collection_name("chunks");
    auto* f = del.mutable_points()->mutable_filter()->add_must()->mutable_field();
    f->set_key("document_id");
    f->mutable_match()->set_integer(0);
    ASSERT_TRUE((*store)->delete_points(del));
    qdrant::SetPayloadPoints set;
    set.set_collection_name("chunks");
    (*set.mutable_payload())["document_id"].set_integer_value(5);
    set.mutable_points_selector()->mutable_points()->add_ids()->set_num(1);
    ASSERT_TRUE((*store)->set_payload(set, false));
    EXPECT_EQ(count(**store), 20u);
  }
  for (int restart = 0; restart < 2; ++restart) {  // the first restart compacts the log
    auto store = Store::open(dir);
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_EQ(count(**store), 20u);
    // The upsert that wrote document 0 comes before the delete in time, so a reopened store that
    // missed the delete would count 10 here.
    EXPECT_EQ(count(**store, 0), 0u);
    EXPECT_EQ(count(**store, 1), 9u);
    EXPECT_EQ(count(**store, 5), 1u);
    auto info = (*store)->info("chunks");
    ASSERT_TRUE(info);
    // The index was requested as FieldTypeInteger and is reported as Integer. This shows that the
    // index definition itself survived, which the counts alone do not prove.
    EXPECT_EQ(info->payload_schema().at("document_id").data_type(), qdrant::Integer);
  }
}

// Payloads are kept as bytes and sparse values only in the postings: a point read back
// (before a restart, after the log replay that compacts, and from the compacted log)
// equals what was written, and filters reach keys nested inside objects.
TEST(Store, PayloadAndSparseVectorComeBackAsWrittenAcrossRestarts) {
  test_support::TempDir temp("store_forms");
  qdrant::PointStruct p = point(4, 2);
  auto& payload = *p.mutable_payload();
  payload["text"].set_string_value("dünne Schichten");
  // An empty string and, further down, a null value are keys of their own; the size comparison
  // later fails if either is dropped.
  payload["empty"].set_string_value("");
  payload["ratio"].set_double_value(0.25);
  payload["flag"].set_bool_value(true);
  payload["nothing"].set_null_value(qdrant::NULL_VALUE);
  payload["purposes"].mutable_list_value()->add_values()->set_string_value("knowledge_qa");
  auto& meta = *payload["meta"].mutable_struct_value()->mutable_fields();
  meta["lang"].set_string_value("de");
  meta["pages"].set_integer_value(12);
  auto& sparse = *(*p.mutable_vectors()->mutable_vectors()->mutable_vectors())["sparse"].mutable_sparse();
  // point() already put index 4 with value 1 here; without clearing, the vector would have four
  // entries instead of three.
  sparse.Clear();
  for (auto [i, v] : {std::pair{3u, 0.5f}, {70000u, -1.5f}, {9u, 2.0f}}) {  // unsorted on purpose
    sparse.add_indices(i);
    sparse.add_values(v);
  }
  qdrant::GetPoints get;
  get.set_collection_name("chunks");
  get.add_ids()->set_num(4);
  get.mutable_with_payload()->set_enable(true);
  get.mutable_with_vectors()->set_enable(true);
  // A failed count gives 99, which no expectation below accepts. Only point 4 carries meta.lang,
  // so the right answer is 1 even with point 5 stored beside it.
  auto nested_lang = [](const Store& store) {
    qdrant::CountPoints req;
    req.set_collection_name("chunks");
    auto* f = req.mutable_filter()->add_must()->mutable_field();
    f->set_key("meta.lang");
    f->mutable_match()->set_keyword("de");
    auto r = store.count(req);
    return r ? r->result().count() : 99;
  };

  qdrant::RetrievedPoint written;
  {
    auto store = Store::open(temp.path());
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->create_collection(chunk_collection()));
    qdrant::UpsertPoints up;
    up.set_collection_name("chunks");
    *up.add_points() = p;
    *up.add_points() = point(5, 2);
    ASSERT_TRUE((*store)->upsert(up));
    // Removes one element at position 1, which is point 5, so the second upsert carries point 4
    // alone.
    up.mutable_points()->DeleteSubrange(1, 1);  // written again: the next open compacts the log
    ASSERT_TRUE((*store)->upsert(up));
    auto r = (*store)->get(get);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->result_size(), 1);
    written = r->result(0);
    EXPECT_EQ(nested_lang(**store), 1u);
  }
  ASSERT_EQ(written.payload().size(), payload.size());
  // The indices come back in ascending order, and each value has moved with its index: 3 with 0.5,
  // 9 with 2.0, 70000 with -1.5.
  const auto& got_sparse = written.vectors().vectors().vectors().at("sparse").sparse();
  EXPECT_EQ(std::vector<std::uint32_t>(got_sparse.indices().begin(), got_sparse.indices().end()),
            (std::vector<std::uint32_t>{3, 9, 70000}));
  EXPECT_EQ(std::vector<float>(got_sparse.values().begin(), got_sparse.values().end()),
            (std::vector<float>{0.5f, 2.0f, -1.5f}));
  for (const auto& [key, value] : payload)
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(written.payload().at(key), value)) << key;
  for (int restart = 0; restart < 2; ++restart) {
    auto store = Store::open(temp.path());
    ASSERT_TRUE(store) << store.error().message;
    auto r = (*store)->get(get);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->result_size(), 1);
    // Compares with the first reading rather than with p, whose sparse entries stand in another
    // order and would not be equal.
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(r->result(0), written))
        << "restart " << restart << ": " << r->result(0).DebugString();
    EXPECT_EQ(nested_lang(**store), 1u);
  }
}

// The metadata given at creation and merged in later stays, also after the log has been
// compacted; an update of anything else changes nothing.
TEST(Store, CollectionMetadataIsKeptAndMergedAcrossRestarts) {
  test_support::TempDir temp("store");
  // If info fails, the map stays empty and differs from the expected ones, which all have entries.
  // A value that is not a string would read as an empty text.
  const auto metadata_of = [](const Store& store) {
    std::map<std::string, std::string> out;
    auto info = store.info("chunks");
    if (info)
      for (const auto& [key, value] : info->config().metadata()) out[key] = value.string_value();
    return out;
  };
  const std::map<std::string, std::string> merged = {{"made_by", "tests"}, {"sparse_model", "bm25"}};
  {
    auto store = Store::open(temp.path());
    ASSERT_TRUE(store);
    auto created = chunk_collection();
    (*created.mutable_metadata())["sparse_model"].set_string_value("bm42");
    ASSERT_TRUE((*store)->create_collection(created));
    EXPECT_EQ(metadata_of(**store), (std::map<std::string, std::string>{{"sparse_model", "bm42"}}));
    qdrant::UpdateCollection update;
    update.set_collection_name("chunks");
    (*update.mutable_metadata())["sparse_model"].set_string_value("bm25");
    (*update.mutable_metadata())["made_by"].set_string_value("tests");
    ASSERT_TRUE((*store)->update_collection(update));
    EXPECT_EQ(metadata_of(**store), merged);

    // Mixes a setting that is refused with a metadata change that would be accepted alone. The
    // request must fail as a whole: the metadata read afterwards still says bm25, not "other".
    qdrant::UpdateCollection other;
    other.set_collection_name("chunks");
    other.mutable_hnsw_config()->set_m(4);
    (*other.mutable_metadata())["sparse_model"].set_string_value("other");
    auto refused = (*store)->update_collection(other);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, grpc::StatusCode::INVALID_ARGUMENT);
    other.Clear();
    other.set_collection_name("missing");
    EXPECT_EQ((*store)->update_collection(other).error().code, grpc::StatusCode::NOT_FOUND);
    EXPECT_EQ(metadata_of(**store), merged);
    qdrant::UpsertPoints up;  // written twice: the next open compacts the log
    up.set_collection_name("chunks");
    *up.add_points() = point(1, 1);
    ASSERT_TRUE((*store)->upsert(up));
    ASSERT_TRUE((*store)->upsert(up));
  }
  for (int restart = 0; restart < 2; ++restart) {
    auto store = Store::open(temp.path());
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_EQ(metadata_of(**store), merged) << restart;
  }
}

// A log written before the server checked collection settings may hold a collection
// made with one it now refuses: the collection comes back with its points, without
// the setting, and a new request with it is refused.
TEST(Store, ACollectionLoggedWithARefusedSettingIsRestoredWithItsPoints) {
  test_support::TempDir temp("store");
  auto asked = chunk_collection();
  asked.set_shard_number(3);
  asked.mutable_wal_config()->set_wal_capacity_mb(64);
  (*asked.mutable_metadata())["sparse_model"].set_string_value("bm25");
  qdrant::UpsertPoints up;
  up.set_collection_name("chunks");
  for (std::uint64_t id = 1; id <= 3; ++id) *up.add_points() = point(id, 7);
  {
    // Writes through Wal directly, since Store refuses such a creation request. The replay
    // callback is empty because the folder is new and holds no records. The scope closes the log
    // before a store opens it.
    auto wal = Wal::open(temp.path() / "wal.log", [](RecordType, std::string_view) {});
    ASSERT_TRUE(wal);
    // The creation goes first, because the points need their collection to exist when the log is
    // replayed.
    for (auto [type, body] :
         {std::pair<RecordType, const google::protobuf::Message*>{RecordType::create_collection, &asked},
          {RecordType::upsert, &up}}) {
      auto end = (*wal)->write(type, *body);
      ASSERT_TRUE(end);
      ASSERT_TRUE((*wal)->sync(*end));
    }
  }
  for (int restart = 0; restart < 2; ++restart) {
    auto store = Store::open(temp.path());
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_EQ(count(**store, 7), 3u) << restart;
    auto info = (*store)->info("chunks");
    ASSERT_TRUE(info);
    // Three shards were asked for and one is reported, while the metadata and the sparse modifier
    // from the same logged request are kept.
    EXPECT_EQ(info->config().params().shard_number(), 1u);
    EXPECT_EQ(info->config().metadata().at("sparse_model").string_value(), "bm25");
    EXPECT_EQ(info->config().params().sparse_vectors_config().map().at("sparse").modifier(), qdrant::Idf);
  }
  auto store = Store::open(temp.path());
  ASSERT_TRUE(store);
  // A new name rules out a clash with the existing "chunks" as the cause of the refusal.
  asked.set_collection_name("again");
  auto refused = (*store)->create_collection(asked);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("wal_config.wal_capacity_mb"), std::string::npos) << refused.error().message;
}

TEST(Store, SecondServerOnTheSameStorageIsRefused) {
  test_support::TempDir temp("store");
  const auto& dir = temp.path();
  auto first = Store::open(dir);
  ASSERT_TRUE(first);
  auto second = Store::open(dir);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().message.find("in use"), std::string::npos);
  // The first store had to stay open until here, to hold the folder while the second was tried.
  first->reset();
}

}  // namespace
}  // namespace vector_server
