// The store across restarts: what was acknowledged comes back, deletions and payload
// changes included, after the log has been compacted.
#include <random>

#include <gtest/gtest.h>

#include "test_support/temp_dir.hpp"

#include "vector_server/store.hpp"

namespace vector_server {
namespace {

qdrant::CreateCollection chunk_collection() {
  qdrant::CreateCollection c;
  c.set_collection_name("chunks");
  auto& d = (*c.mutable_vectors_config()->mutable_params_map()->mutable_map())["dense"];
  d.set_size(3);
  d.set_distance(qdrant::Cosine);
  (*c.mutable_sparse_vectors_config()->mutable_map())["sparse"].set_modifier(qdrant::Idf);
  return c;
}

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
    EXPECT_EQ(count(**store, 0), 0u);
    EXPECT_EQ(count(**store, 1), 9u);
    EXPECT_EQ(count(**store, 5), 1u);
    auto info = (*store)->info("chunks");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->payload_schema().at("document_id").data_type(), qdrant::Integer);
  }
}

TEST(Store, SecondServerOnTheSameStorageIsRefused) {
  test_support::TempDir temp("store");
  const auto& dir = temp.path();
  auto first = Store::open(dir);
  ASSERT_TRUE(first);
  auto second = Store::open(dir);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().message.find("in use"), std::string::npos);
  first->reset();
}

}  // namespace
}  // namespace vector_server
