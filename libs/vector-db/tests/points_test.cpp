// Chunk points against a running server: upsert, payload update by filter, deletion
// by ids, by documents and by knowledge bases, and what remains afterwards.
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "test_support/log_capture.hpp"
#include "test_support/vector_server.hpp"

namespace vector_db {
namespace {

using test_support::unique_collection;

// Each test starts from nine chunk points in a fresh collection, with the same chunks kept in
// memory as the expected content. chunk_payload and point_for turn a chunk into a stored point,
// and stored reads the collection back by scrolling. After a deletion, keys and uuids_where reduce
// the server's side and the expected side to sets of ids that can be compared. The list in memory
// is not updated by the tests, so each expectation names the chunks that should remain.
struct Chunk {
  std::string uuid;
  std::int64_t kb;
  std::int64_t doc;
  std::int64_t index;
};

// Values follow from the chunk's numbers, so a test can work out what it should read back:
// document 2 has the file name doc2.pdf.
Payload chunk_payload(const Chunk& c) {
  return *to_payload({{"team_id", 1},
                      {"knowledge_base_id", c.kb},
                      {"user_id", 5},
                      {"document_id", c.doc},
                      {"chunk_index", c.index},
                      {"text", "chunk " + std::to_string(c.index) + " of document " + std::to_string(c.doc)},
                      {"file_name", "doc" + std::to_string(c.doc) + ".pdf"},
                      {"section_name", ""},
                      {"purposes", {"knowledge_qa"}}});
}

// The same chunk always gives the same point, which lets a test rebuild a stored vector for use as
// a query.
qdrant::PointStruct point_for(const Chunk& c) {
  std::vector<float> dense(8);
  // Gives values from 0.5 to 6.5, so no vector is zero: index 1 at position 3 gives 8 % 7 + 0.5 =
  // 1.5. The document plays no part, so chunks with the same index share one dense vector across
  // documents.
  for (std::size_t i = 0; i < dense.size(); ++i) dense[i] = static_cast<float>((c.index + 1) * (i + 1) % 7) + 0.5f;
  // The index -1 checks that all 32 bits reach the server and come back. A document number equal
  // to 100 plus the chunk index would repeat an index within the vector.
  SparseVector sparse{{static_cast<std::int32_t>(c.doc), -1, 100 + static_cast<std::int32_t>(c.index)},
                      {0.5f, 0.25f, 1.0f}};
  return make_chunk_point(c.uuid, chunk_payload(c), dense, sparse);
}

class PointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name = unique_collection("points");
    auto r = db.create_doc_collection(name, 8, 1);
    ASSERT_TRUE(r) << r.error().text();
    // kb 10: documents 1 and 2; kb 20: document 3; three chunks each
    for (std::int64_t doc = 1; doc <= 3; ++doc)
      for (std::int64_t i = 0; i < 3; ++i) chunks.push_back({new_point_uuid(), doc == 3 ? 20 : 10, doc, i});
    // The tests address chunks by position: 0 to 2 belong to document 1, 3 to 5 to document 2 and
    // 6 to 8 to document 3.
    std::vector<qdrant::PointStruct> points;
    for (const auto& c : chunks) points.push_back(point_for(c));
    auto ins = db.insert_points(name, points);
    ASSERT_TRUE(ins) << ins.error().text();
  }
  void TearDown() override { (void)db.delete_collection(name); }

  // Maps each stored id to its payload as JSON. A failed scroll is recorded as a test failure and
  // gives an empty map; EXPECT is used because ASSERT cannot return from a function with a result.
  // One page of 1000 holds all the points these tests store.
  std::map<std::string, nlohmann::json> stored() {
    qdrant::ScrollPoints req;
    req.set_collection_name(name);
    req.set_limit(1000);
    req.mutable_with_payload()->set_enable(true);
    auto r = db.scroll(req);
    EXPECT_TRUE(r) << r.error().text();
    std::map<std::string, nlohmann::json> out;
    if (r)
      for (const auto& p : r->result()) out[p.id().uuid()] = to_json(p.payload());
    return out;
  }
  // Works from the chunks in memory alone, so the expected set does not depend on the server.
  std::set<std::string> uuids_where(const std::function<bool(const Chunk&)>& keep) {
    std::set<std::string> out;
    for (const auto& c : chunks)
      if (keep(c)) out.insert(c.uuid);
    return out;
  }
  static std::set<std::string> keys(const std::map<std::string, nlohmann::json>& m) {
    std::set<std::string> out;
    for (const auto& [k, v] : m) out.insert(k);
    return out;
  }

  QdrantVectorDB db = test_support::VectorServer::shared().client();
  std::string name;
  std::vector<Chunk> chunks;
};

TEST_F(PointsTest, StoresPointsWithTheirPayloadAndSparseBits) {
  auto all = stored();
  ASSERT_EQ(all.size(), chunks.size());
  const auto& first = all.at(chunks[0].uuid);
  EXPECT_EQ(first["document_id"], 1);
  EXPECT_EQ(first["purposes"], nlohmann::json::array({"knowledge_qa"}));

  // A scroll of its own, because stored asks for payloads but not for vectors.
  qdrant::ScrollPoints req;
  req.set_collection_name(name);
  req.mutable_with_vectors()->set_enable(true);
  req.set_limit(100);
  auto r = db.scroll(req);
  ASSERT_TRUE(r);
  bool seen = false;
  for (const auto& p : r->result()) {
    if (p.id().uuid() != chunks[0].uuid) continue;
    seen = true;
    const auto& sparse = p.vectors().vectors().vectors().at("sparse");
    // Sparse vectors can arrive in a message of their own or as data with a separate index list;
    // both forms are read.
    std::vector<std::uint32_t> idx =
        sparse.has_sparse()
            ? std::vector<std::uint32_t>(sparse.sparse().indices().begin(), sparse.sparse().indices().end())
            : std::vector<std::uint32_t>(sparse.indices().data().begin(), sparse.indices().data().end());
    // The -1 sent as a signed index reads back as 2^32 - 1.
    EXPECT_NE(std::find(idx.begin(), idx.end(), 4294967295u), idx.end());
  }
  // Without this the test would pass if the loop never met the chunk.
  EXPECT_TRUE(seen);
}

TEST_F(PointsTest, UpdatesPayloadOfFilteredPointsOnly) {
  auto filter = integer_should_filter("document_id", {2});
  auto r = db.update_point_payload(name, filter, {{"file_name", "renamed.pdf"}});
  ASSERT_TRUE(r) << r.error().text();
  // Walks all points, so it also shows that documents 1 and 3 keep their old names.
  for (const auto& [uuid, payload] : stored()) {
    bool doc2 = payload["document_id"] == 2;
    EXPECT_EQ(payload["file_name"], doc2 ? "renamed.pdf" : "doc" + payload["document_id"].dump() + ".pdf");
    // The update merges into the payload: fields it does not name must stay.
    EXPECT_TRUE(payload.contains("text"));
  }
}

// Query answers encode their points' payloads apart from scrolls: both must read back
// the same values, whatever their kind, under every payload selector, grouped or not.
TEST_F(PointsTest, QueryAnswersCarryTheStoredPayloadsAndVectors) {
  // Gives document 1 a field with integers, a fraction, null, a boolean, strings and a nested
  // object. Documents 2 and 3 lack it, so the selectors also meet points without the field.
  auto nested = db.update_point_payload(name, integer_should_filter("document_id", {1}),
                                        {{"meta", {{"a", {1, 2.5, nullptr, true, "x"}}, {"b", {{"c", -7}}}}}});
  ASSERT_TRUE(nested) << nested.error().text();
  const auto all = stored();
  // Applies a selector to a stored payload as the server is expected to. A null selector stands
  // for a request that sets none and gives an empty object.
  auto selected = [](nlohmann::json payload, const qdrant::WithPayloadSelector* sel) {
    if (!sel) return nlohmann::json::object();
    if (sel->has_include()) {
      // A field the point lacks is left out, not set to null: for document 2, asking for
      // document_id and meta gives only document_id.
      nlohmann::json kept = nlohmann::json::object();
      for (const auto& f : sel->include().fields())
        if (payload.contains(f)) kept[f] = payload[f];
      return kept;
    }
    if (sel->has_exclude())
      for (const auto& f : sel->exclude().fields()) payload.erase(f);
    return payload;
  };
  qdrant::WithPayloadSelector everything, some, but_text;
  everything.set_enable(true);
  some.mutable_include()->add_fields("document_id");
  some.mutable_include()->add_fields("meta");
  but_text.mutable_exclude()->add_fields("text");
  // Must outlive near, which refers to the vector data inside it.
  const auto first = point_for(chunks[0]);
  const auto& near = first.vectors().vectors().vectors().at(kDenseVector).data();
  // All four go through the plain and the grouped query, as the loop runs both for each selector.
  const std::vector<const qdrant::WithPayloadSelector*> selectors = {&everything, &some, &but_text, nullptr};
  for (const auto* sel : selectors) {
    SCOPED_TRACE(sel ? sel->ShortDebugString() : "no payload");
    qdrant::QueryPoints q;
    q.set_collection_name(name);
    *q.mutable_query()->mutable_nearest()->mutable_dense()->mutable_data() = near;
    q.set_using_(kDenseVector);
    q.set_limit(100);
    if (sel) *q.mutable_with_payload() = *sel;
    // Vectors are requested in the first round only, so the other rounds check that they stay out
    // of the answer.
    q.mutable_with_vectors()->set_enable(sel == &everything);
    auto r = db.query(q);
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->result_size(), static_cast<int>(chunks.size()));
    for (const auto& hit : r->result()) {
      EXPECT_EQ(to_json(hit.payload()), selected(all.at(hit.id().uuid()), sel)) << hit.id().uuid();
      EXPECT_EQ(hit.vectors().vectors().vectors().count(kDenseVector), sel == &everything ? 1u : 0u);
      EXPECT_EQ(hit.vectors().vectors().vectors().count(kSparseVector), sel == &everything ? 1u : 0u);
    }
    // Three chunks share this vector and tie at 1, so only the score of the first place is
    // checked, not its id.
    EXPECT_FLOAT_EQ(r->result(0).score(), 1.0f);  // the point itself, under cosine

    qdrant::QueryPointGroups g;
    g.set_collection_name(name);
    *g.mutable_query() = q.query();
    g.set_using_(kDenseVector);
    g.set_group_by("document_id");
    // Equals the number of chunks in a document, so each group must come back whole.
    g.set_group_size(3);
    if (sel) *g.mutable_with_payload() = *sel;
    auto groups = db.query_groups(g);
    ASSERT_TRUE(groups) << groups.error().text();
    ASSERT_EQ(groups->result().groups_size(), 3);
    for (const auto& group : groups->result().groups()) {
      EXPECT_EQ(group.hits_size(), 3);
      for (const auto& hit : group.hits())
        EXPECT_EQ(to_json(hit.payload()), selected(all.at(hit.id().uuid()), sel)) << hit.id().uuid();
    }
  }
}

TEST_F(PointsTest, PayloadThatIsNotAnObjectIsRefusedBeforeSending) {
  // One value of each other kind: array, string, number and null.
  for (const auto& bad :
       {nlohmann::json::array({1}), nlohmann::json("x"), nlohmann::json(3), nlohmann::json(nullptr)}) {
    auto r = db.update_point_payload(name, integer_should_filter("document_id", {1}), bad);
    ASSERT_FALSE(r);
    // The wording tells this refusal apart from an error of another cause.
    EXPECT_NE(r.error().message.find("Only JSON objects"), std::string::npos);
  }
}

TEST_F(PointsTest, DeletesByIdsDocumentsAndKnowledgeBases) {
  // by ids, one of them unknown
  std::vector<qdrant::PointId> ids(3);
  ids[0].set_uuid(chunks[0].uuid);
  ids[1].set_uuid(chunks[1].uuid);
  // An id that was never stored must not make the call fail or keep the two known ones from being
  // deleted.
  ids[2].set_uuid(new_point_uuid());
  ASSERT_TRUE(db.delete_points(name, ids));
  EXPECT_EQ(keys(stored()),
            uuids_where([&](const Chunk& c) { return c.uuid != chunks[0].uuid && c.uuid != chunks[1].uuid; }));

  {
    test_support::LogCapture log;
    // The repeated id is harmless to the deletion, but the log shows the list as given, [2, 2].
    ASSERT_TRUE(db.delete_points_by_document_ids(name, std::vector<std::int64_t>{2, 2}));
    std::vector<std::string> lines;
    // Only this target is compared, since the lines must match exactly and in order.
    for (const auto& e : log.events())
      if (e.target == "vector_db::qdrant") lines.push_back(e.level + " " + e.message);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "info Deleting points from collection " + name + " with document_ids: [2, 2]",
                         "debug Checking if collection " + name + " exists",
                         "debug Collection " + name + " exists, proceeding with deletion",
                         "info Points deletion successful",
                         "info Successfully deleted points with document_ids [2, 2] from collection " + name,
                     }));
  }
  EXPECT_EQ(keys(stored()), uuids_where([&](const Chunk& c) { return c.doc == 3 || (c.doc == 1 && c.index == 2); }));

  ASSERT_TRUE(db.delete_points_by_knowledge_bases(name, std::vector<std::int64_t>{20}));
  EXPECT_EQ(keys(stored()), uuids_where([&](const Chunk& c) { return c.doc == 1 && c.index == 2; }));

  // A null filter counts every point: nine, less two by id, three by document and three by
  // knowledge base, leaves one.
  auto n = db.count(name, nullptr);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1u);
}

// Nothing given and a collection never made are both nothing to delete, for every
// deletion: each succeeds and the points of the collection stay.
TEST_F(PointsTest, DeletionsWithNothingToDeleteSucceedWithoutTouchingPoints) {
  const std::string gone = unique_collection("gone");
  std::vector<qdrant::PointId> ids(1);
  // Names a chunk that exists in the real collection, so a deletion that reached the wrong one
  // would show in the final count.
  ids[0].set_uuid(chunks[0].uuid);
  qdrant::Filter note;
  auto* f = note.add_must()->mutable_field();
  f->set_key("document_id");
  f->mutable_match()->set_integer(1);
  const struct {
    const char* name;
    std::function<Result<>()> call;
  } cases[] = {
      {"no ids", [&] { return db.delete_points(name, {}); }},
      {"no document list", [&] { return db.delete_points_by_document_ids(name, std::nullopt); }},
      {"empty document list", [&] { return db.delete_points_by_document_ids(name, std::vector<std::int64_t>{}); }},
      {"no knowledge-base list", [&] { return db.delete_points_by_knowledge_bases(name, std::nullopt); }},
      {"empty knowledge-base list",
       [&] { return db.delete_points_by_knowledge_bases(name, std::vector<std::int64_t>{}); }},
      {"no documents", [&] { return db.delete_points_by_documents(name, {}); }},
      {"ids, no collection", [&] { return db.delete_points(gone, ids); }},
      {"document ids, no collection",
       [&] { return db.delete_points_by_document_ids(gone, std::vector<std::int64_t>{1}); }},
      {"knowledge bases, no collection",
       [&] { return db.delete_points_by_knowledge_bases(gone, std::vector<std::int64_t>{10}); }},
      {"documents, no collection",
       [&] {
         return db.delete_points_by_documents(gone, {{1, 10}});
       }},
      {"a note's points, no collection", [&] { return db.delete_note_point(gone, note); }},
  };
  // EXPECT lets the remaining cases run after one fails, and the case name says which it was.
  for (const auto& c : cases) {
    auto r = c.call();
    EXPECT_TRUE(r) << c.name << ": " << r.error().text();
  }
  EXPECT_EQ(stored().size(), chunks.size());
}

TEST_F(PointsTest, UpsertWithAnExistingIdReplacesThePointWhole) {
  // The copy keeps the id and changes document and knowledge base, so the upsert meets a point
  // already stored.
  Chunk c = chunks[0];
  c.doc = 99;
  c.kb = 77;
  ASSERT_TRUE(db.insert_points(name, {point_for(c)}));
  auto all = stored();
  EXPECT_EQ(all.size(), chunks.size());
  EXPECT_EQ(all.at(c.uuid)["document_id"], 99);
  // count takes a pointer, and the static filter stays alive after the lambda has returned its
  // address.
  auto n = db.count(name, [] {
    static auto f = integer_should_filter("knowledge_base_id", {77});
    return &f;
  }());
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1u);
}

TEST_F(PointsTest, NoteFilterDeletesOnlyTheNotesPoints) {
  qdrant::Filter filter;
  // Adds one condition to must, so a point has to meet all of them.
  auto add = [&](const std::string& key, auto fill) {
    auto* f = filter.add_must()->mutable_field();
    f->set_key(key);
    fill(f->mutable_match());
  };
  add("document_id", [](qdrant::Match* m) { m->set_integer(1); });
  // The points of document 1 carry only the purpose knowledge_qa, so they meet the first condition
  // but not this one. Were the conditions joined by "or", three points would go.
  add("purposes", [](qdrant::Match* m) { m->set_keyword("note"); });
  ASSERT_TRUE(db.delete_note_point(name, filter));
  EXPECT_EQ(stored().size(), chunks.size());  // no point of document 1 is a note
}

TEST_F(PointsTest, InsertIntoMissingCollectionReturnsTheClientError) {
  auto r = db.insert_points(unique_collection("missing"), {point_for(chunks[0])});
  ASSERT_FALSE(r);
  // An upsert reports a missing collection, while the deletions above treat it as nothing to do.
  EXPECT_EQ(r.error().code, grpc::StatusCode::NOT_FOUND);
}

}  // namespace
}  // namespace vector_db
