// Behaviour of our own vector server that a client relies on: refusal of bad input
// without partial writes, the API key, durability across a hard kill, and the
// plain HTTP routes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "test_support/vector_server.hpp"
#include "test_support/wait.hpp"

namespace vector_db {
namespace {

using test_support::unique_collection;
using test_support::VectorServer;

// Each test runs a server of its own, so it can set a key, drop collections over HTTP or kill the
// process without disturbing the others. This helper makes a client and throws if that fails,
// which ends the test; simple_point makes small points, and http_request talks to the HTTP port
// directly. Several tests change a collection by one route and check what a client on another
// route then sees, so the order of their steps is part of what they test.
QdrantVectorDB client_of(const std::string& url, const std::string& key = "") {
  auto c = QdrantVectorDB::create(url, key);
  if (!c) throw std::runtime_error(c.error().text());
  return *c;
}

// The document number becomes the first component and the rest are 0.5: document 2 gives (2, 0.5,
// 0.5, 0.5). Another dim makes a point that does not fit the collection. dim must be at least 1.
qdrant::PointStruct simple_point(const std::string& uuid, std::int64_t doc, std::size_t dim = 4) {
  std::vector<float> dense(dim, 0.5f);
  dense[0] = static_cast<float>(doc);
  return make_chunk_point(uuid, *to_payload({{"document_id", doc}, {"text", "t"}}), dense, {{1, 2}, {0.5f, 0.5f}});
}

// Returns the raw reply with status line, headers and body, or an empty string when the connection
// fails, so searches for a status in it then fail.
std::string http_request(std::uint16_t port, const std::string& method, const std::string& path) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return {};
  }
  // Asking the server to close the connection is what ends the read loop below, which runs until
  // end of stream and does not look at the content length.
  std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  (void)::write(fd, req.data(), req.size());
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

TEST(OwnServer, BadInputIsRefusedWithAClearErrorAndNothingWritten) {
  VectorServer server;
  auto db = client_of(server.url());
  auto name = unique_collection("bad");
  ASSERT_TRUE(db.create_doc_collection(name, 4, 1));
  // The one valid point is the baseline: after every refused call the count must still be 1.
  ASSERT_TRUE(db.insert_points(name, {simple_point(new_point_uuid(), 1)}));

  auto good = [&] { return simple_point(new_point_uuid(), 2); };
  auto with_bad_id = [&] {
    auto p = good();
    p.mutable_id()->set_uuid("not-a-uuid");
    return p;
  };
  auto with_wrong_size = [&] { return simple_point(new_point_uuid(), 2, 5); };
  // Adds a third value to a sparse vector that has two indices.
  auto with_ragged_sparse = [&] {
    auto p = good();
    (*p.mutable_vectors()->mutable_vectors()->mutable_vectors())["sparse"].add_data(1.0f);
    return p;
  };
  // Looking up a name the map lacks creates the entry, so the point gains a vector the collection
  // does not define.
  auto with_unknown_vector = [&] {
    auto p = good();
    (*p.mutable_vectors()->mutable_vectors()->mutable_vectors())["other"].add_data(1.0f);
    return p;
  };
  // A match condition whose field name is never set.
  qdrant::Filter keyless;
  keyless.add_must()->mutable_field()->mutable_match()->set_integer(1);
  qdrant::Filter geo;
  geo.add_must()->mutable_field()->set_key("document_id");
  // Extends the condition added just above; another add_must would make a second one.
  geo.mutable_must(0)->mutable_field()->mutable_geo_radius()->set_radius(1);
  // Sends one component to a collection whose dense vectors have four.
  qdrant::QueryPoints wrong_query;
  wrong_query.set_collection_name(name);
  wrong_query.mutable_query()->mutable_nearest()->mutable_dense()->add_data(1.0f);
  wrong_query.set_using_("dense");

  struct Case {
    const char* what;
    std::function<Result<>()> call;
    grpc::StatusCode code;
  };
  std::vector<Case> cases = {
      {"unknown collection", [&] { return db.insert_points(unique_collection("nope"), {good()}); },
       grpc::StatusCode::NOT_FOUND},
      {"malformed id in a batch",
       [&] {
         // The bad point stands between good ones, so a server that wrote points as it read them
         // would leave a count of 2.
         return db.insert_points(name, {good(), with_bad_id(), good()});
       },
       grpc::StatusCode::INVALID_ARGUMENT},
      {"wrong dense size in a batch",
       [&] {
         return db.insert_points(name, {good(), with_wrong_size()});
       },
       grpc::StatusCode::INVALID_ARGUMENT},
      {"sparse lengths differ", [&] { return db.insert_points(name, {with_ragged_sparse()}); },
       grpc::StatusCode::INVALID_ARGUMENT},
      {"unknown vector name", [&] { return db.insert_points(name, {with_unknown_vector()}); },
       grpc::StatusCode::INVALID_ARGUMENT},
      {"condition without key", [&] { return db.delete_note_point(name, keyless); },
       grpc::StatusCode::INVALID_ARGUMENT},
      {"unsupported condition",
       [&] {
         return db.update_point_payload(name, geo, {{"a", 1}});
       },
       grpc::StatusCode::INVALID_ARGUMENT},
      {"malformed id to delete",
       [&] {
         qdrant::PointId id;
         id.set_uuid("1234");
         return db.delete_points(name, {id});
       },
       grpc::StatusCode::INVALID_ARGUMENT},
      {"query vector of the wrong size",
       [&]() -> Result<> {
         // A query has a result type of its own, so only its error is passed on to fit the common
         // signature of the table.
         auto r = db.query(wrong_query);
         if (!r) return tl::unexpected(r.error());
         return {};
       },
       grpc::StatusCode::INVALID_ARGUMENT},
  };
  for (const auto& c : cases) {
    auto r = c.call();
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().code, c.code) << c.what << ": " << r.error().text();
    EXPECT_FALSE(r.error().message.empty()) << c.what;
    // Counted after each case, so a partial write is tied to the call that caused it.
    auto n = db.count(name, nullptr);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 1u) << c.what;
  }
}

TEST(OwnServer, RequestsWithoutTheConfiguredKeyAreRefused) {
  VectorServer server(std::string("s3cret-key"));
  // No key is passed, so the client is made with the empty default.
  auto anonymous = client_of(server.url());
  auto exists = anonymous.collection_exists("x");
  ASSERT_FALSE(exists);
  EXPECT_EQ(exists.error().code, grpc::StatusCode::UNAUTHENTICATED);
  auto wrong = client_of(server.url(), "wrong");
  EXPECT_FALSE(wrong.collection_exists("x"));
  auto keyed = client_of(server.url(), "s3cret-key");
  auto ok = keyed.collection_exists("x");
  ASSERT_TRUE(ok) << ok.error().text();
  // The right key gets an answer, and the answer is that no such collection exists, as opposed to
  // an error.
  EXPECT_FALSE(*ok);
  // The health route answers without a key even though the server has one, while the DELETE below
  // gets 401.
  EXPECT_NE(http_request(server.http_port(), "GET", "/healthz").find("healthz check passed"), std::string::npos);
  EXPECT_NE(http_request(server.http_port(), "DELETE", "/collections/x").find(" 401 "), std::string::npos);
}

TEST(OwnServer, HttpHealthAndCollectionDrop) {
  VectorServer server;
  auto db = client_of(server.url());
  auto name = unique_collection("drop");
  ASSERT_TRUE(db.create_doc_collection(name, 4, 1));
  auto health = http_request(server.http_port(), "GET", "/healthz");
  EXPECT_NE(health.find(" 200 "), std::string::npos);
  // The expected text is 20 characters long and must end the reply, with nothing after it.
  EXPECT_EQ(health.substr(health.size() - 20), "healthz check passed");
  EXPECT_NE(http_request(server.http_port(), "DELETE", "/collections/" + name).find(" 200 "), std::string::npos);
  // The gRPC side must see the removal made over HTTP.
  auto exists = db.collection_exists(name);
  ASSERT_TRUE(exists);
  EXPECT_FALSE(*exists);
  // Dropping the same collection again is reported as 404, so a caller can tell that nothing was
  // there.
  EXPECT_NE(http_request(server.http_port(), "DELETE", "/collections/" + name).find(" 404 "), std::string::npos);
}

// A search keeps a collection's description. Changes made through any client of the
// process are seen at once; a removal through the HTTP route is seen after
// forget_collection. A collection that records no sparse model is read afresh each time.
TEST(OwnServer, KeptCollectionDescriptionFollowsChanges) {
  VectorServer server;
  auto searcher = client_of(server.url());
  // A second client object in the same process, so what one changes must reach what the other has
  // kept.
  auto writer = client_of(server.url());
  auto name = unique_collection("described");
  ASSERT_TRUE(writer.create_doc_collection(name, 4, 1, "bm25"));
  // The argument names a different model from the recorded one, which shows that the answer comes
  // from the collection.
  EXPECT_EQ(searcher.described_collection(name, "bm42")->sparse_model, "bm25");
  ASSERT_TRUE(writer.delete_collection(name));
  EXPECT_EQ(searcher.described_collection(name, "bm42").error().code, grpc::StatusCode::NOT_FOUND);
  // Model and size both differ from the first collection, so a stale description would show in
  // either check.
  ASSERT_TRUE(writer.create_doc_collection(name, 8, 1, "bm42"));
  auto remade = searcher.described_collection(name, "bm25");
  ASSERT_TRUE(remade) << remade.error().text();
  EXPECT_EQ(remade->sparse_model, "bm42");
  EXPECT_EQ(remade->vector_size, 8u);

  // This removal goes past the clients, so the description kept by the previous lookup stays in
  // use until it is forgotten.
  EXPECT_NE(http_request(server.http_port(), "DELETE", "/collections/" + name).find(" 200 "), std::string::npos);
  EXPECT_EQ(searcher.described_collection(name, "bm25")->sparse_model, "bm42");  // kept
  forget_collection(name);
  EXPECT_EQ(searcher.described_collection(name, "bm25").error().code, grpc::StatusCode::NOT_FOUND);

  auto unrecorded = unique_collection("unrecorded");
  ASSERT_TRUE(writer.create_collection(unrecorded, 4, qdrant::Cosine));
  // With no model recorded and no points stored, the name passed in is returned. After the first
  // point the same call gives kUnrecordedSparseModel, which also shows that the earlier answer was
  // not kept.
  EXPECT_EQ(searcher.described_collection(unrecorded, "bm25")->sparse_model, "bm25");
  std::vector<qdrant::PointStruct> points;
  points.push_back(simple_point(new_point_uuid(), 1));
  ASSERT_TRUE(writer.insert_points(unrecorded, std::move(points)));
  EXPECT_EQ(searcher.described_collection(unrecorded, "bm25")->sparse_model, kUnrecordedSparseModel);
}

// A chunk collection found whole is not asked for again by later set-ups. One removed
// through this process is set up afresh at once; one removed behind its back is until an
// upsert finds it gone, and the set-up after that makes it again.
TEST(OwnServer, ASetUpCollectionIsKeptUntilAWriteFindsItGone) {
  VectorServer server;
  auto db = client_of(server.url());
  auto name = unique_collection("set-up");
  // Returns the result instead of asserting, because one call below must fail and another must
  // succeed.
  const auto upsert_one = [&] {
    std::vector<qdrant::PointStruct> points;
    points.push_back(simple_point(new_point_uuid(), 1));
    return db.insert_points(name, std::move(points));
  };
  ASSERT_TRUE(db.create_doc_collection(name, 4, 1, "bm25"));
  ASSERT_TRUE(db.create_doc_collection(name, 4, 1, "bm25"));  // found whole: kept from here on

  ASSERT_TRUE(db.delete_collection(name));
  // A different model proves that the collection was really made again, not answered from what was
  // kept.
  auto remade = db.create_doc_collection(name, 4, 1, "bm42");
  ASSERT_TRUE(remade) << remade.error().text();
  EXPECT_EQ(remade->sparse_model, "bm42");
  EXPECT_TRUE(*db.collection_exists(name));
  // Finds the new collection whole, so that it is kept before the removal over HTTP.
  ASSERT_TRUE(db.create_doc_collection(name, 4, 1, "bm42"));

  EXPECT_NE(http_request(server.http_port(), "DELETE", "/collections/" + name).find(" 200 "), std::string::npos);
  // Succeeds without making anything: the kept entry still says the collection is there, and the
  // next check shows that it is not.
  auto kept = db.create_doc_collection(name, 4, 1, "bm42");
  ASSERT_TRUE(kept);
  EXPECT_FALSE(*db.collection_exists(name));
  // The failed write is what clears the kept entry. Without it the set-up below would again do
  // nothing.
  auto gone = upsert_one();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, grpc::StatusCode::NOT_FOUND);
  ASSERT_TRUE(db.create_doc_collection(name, 4, 1, "bm42"));
  EXPECT_TRUE(*db.collection_exists(name));
  auto info = db.get_collection_info(name);
  ASSERT_TRUE(info);
  // The remade collection must have all nine payload indexes, not just exist.
  EXPECT_EQ(info->payload_schema().size(), 9u);
  EXPECT_TRUE(upsert_one());
}

TEST(OwnServer, AcknowledgedPointsSurviveAHardKill) {
  VectorServer server;
  auto name = unique_collection("crash");
  {
    auto db = client_of(server.url());
    ASSERT_TRUE(db.create_doc_collection(name, 4, 1));
  }
  // Guards acknowledged, which the writer extends while the main thread polls its size.
  std::mutex mu;
  std::vector<std::string> acknowledged;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    auto db = client_of(server.url());
    for (int batch = 0; !stop; ++batch) {
      std::vector<qdrant::PointStruct> points;
      std::vector<std::string> ids;
      for (int i = 0; i < 20; ++i) {
        ids.push_back(new_point_uuid());
        points.push_back(simple_point(ids.back(), batch));
      }
      // Ids are recorded only after the insert has succeeded. The batch under way at the kill may
      // or may not have been stored, and the test makes no claim about it.
      if (!db.insert_points(name, points)) break;  // the server is gone
      std::lock_guard lock(mu);
      acknowledged.insert(acknowledged.end(), ids.begin(), ids.end());
    }
  });
  // Waits for 2000 ids, which is 100 batches of 20, but for no more than four seconds. The outcome
  // is not checked: on a slow machine fewer will do, as long as there is at least one.
  test_support::wait_until(
      [&] {
        std::lock_guard lock(mu);
        return acknowledged.size() >= 2000;
      },
      std::chrono::seconds(4), std::chrono::milliseconds(10));
  // The kill comes before stop is set, so the server goes down while the writer is still sending.
  server.kill_hard();
  stop = true;
  // Once the writer has ended, acknowledged can be read without the lock.
  writer.join();
  ASSERT_GT(acknowledged.size(), 0u);

  server.start();
  auto db = client_of(server.url());
  std::set<std::string> present;
  qdrant::ScrollPoints req;
  req.set_collection_name(name);
  // One page has to hold everything written, or stored points would look lost.
  req.set_limit(100000);
  auto r = db.scroll(req);
  ASSERT_TRUE(r) << r.error().text();
  for (const auto& p : r->result()) present.insert(p.id().uuid());
  // Checks one direction only: each acknowledged id must be present, while extra points from an
  // unacknowledged batch are allowed.
  for (const auto& id : acknowledged) ASSERT_TRUE(present.count(id)) << "lost acknowledged point " << id;
  auto info = db.get_collection_info(name);
  ASSERT_TRUE(info);
  // The payload indexes must survive the kill as well as the points.
  EXPECT_EQ(info->payload_schema_size(), 9);
}

}  // namespace
}  // namespace vector_db
