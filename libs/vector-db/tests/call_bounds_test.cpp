// What a caller meets when the vector server is slow, gone or given a large write: a
// deadline that grows with the request, and texts that say which server failed and that
// the call can be repeated (the transport's own words stay in the debug form).
#include <gtest/gtest.h>

#include <functional>

#include "test_support/overbooked_disk.hpp"
#include "test_support/silent_port.hpp"
#include "test_support/small_disk.hpp"
#include "test_support/vector_server.hpp"

namespace vector_db {
namespace {

using namespace std::chrono_literals;
using test_support::unique_collection;
using test_support::VectorServer;

constexpr std::size_t kDim = 1024;

qdrant::PointStruct wide_point(std::int64_t doc) {
  std::vector<float> dense(kDim);
  for (std::size_t i = 0; i < kDim; ++i) dense[i] = static_cast<float>((doc * 31 + static_cast<std::int64_t>(i)) % 97);
  return make_chunk_point(new_point_uuid(), *to_payload({{"document_id", doc}, {"text", "t"}}), dense,
                          {{1, 2}, {0.5f, 0.5f}});
}

// A write of some 32 MB is given the time its size needs, though the client's base
// deadline is far too short for it.
TEST(CallBounds, ALargeWriteIsGivenTimeForItsSize) {
  VectorServer& server = VectorServer::shared();
  const std::string name = unique_collection("large-write");
  ASSERT_TRUE(server.client().create_doc_collection(name, kDim, 1));
  auto hurried = QdrantVectorDB::create(server.url(), server.api_key().value_or(""), {20ms, 5000ms});
  ASSERT_TRUE(hurried);
  std::vector<qdrant::PointStruct> points;
  for (std::int64_t i = 0; i < 8000; ++i) points.push_back(wide_point(i));
  auto written = hurried->insert_points(name, std::move(points));
  ASSERT_TRUE(written) << written.error().debug();
  auto count = server.client().count(name, nullptr);
  ASSERT_TRUE(count) << count.error().debug();
  EXPECT_EQ(*count, 8000u);
  (void)server.client().delete_collection(name);
}

// A server that is gone (restarting), and one that takes the connection but never
// answers: each is named, with the repeat the caller can make, also where the call is a
// step of a larger one (the collection set-up of a chunk job).
TEST(CallBounds, AServerGoneOrSilentIsSaidInWords) {
  VectorServer server;
  auto client = QdrantVectorDB::create(server.url(), server.api_key().value_or(""), {2000ms, 2000ms});
  ASSERT_TRUE(client);
  server.kill_hard();
  auto gone = client->collection_exists("x");
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().debug().find("Unavailable"), std::string::npos) << gone.error().debug();
  const struct {
    const char* call;
    std::function<Error()> failure;
  } calls[] = {
      {"collection_exists", [&] { return client->collection_exists("x").error(); }},
      {"create_doc_collection", [&] { return client->create_doc_collection(unique_collection("gone"), kDim, 1).error(); }},
      {"insert_points", [&] { return client->insert_points("x", {wide_point(1)}).error(); }},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.call);
    const Error e = c.failure();
    EXPECT_TRUE(e.may_pass()) << e.debug();
    EXPECT_EQ(e.text(),
              "The vector server is not answering (it is restarting or stopped); repeat the request in a few seconds");
  }

  // Accepted by the kernel, never spoken to.
  const test_support::SilentPort hung;
  auto silent = QdrantVectorDB::create("http://127.0.0.1:" + std::to_string(hung.port()), "", {300ms, 100ms});
  ASSERT_TRUE(silent);
  auto unanswered = silent->collection_exists("x");
  ASSERT_FALSE(unanswered);
  EXPECT_TRUE(unanswered.error().may_pass());
  const std::string text = unanswered.error().text();
  EXPECT_TRUE(text.starts_with("The vector server")) << text;
  EXPECT_NE(text.find("repeat the request in a few seconds"), std::string::npos) << text;
}

// The server's disk fills: a write is refused as one to repeat, naming the full folder,
// and goes in once space is freed.
TEST(CallBounds, AWriteToAFullDiskCanBeRepeatedOnceSpaceIsFreed) {
  VectorServer server;
  server.kill_hard();
  test_support::SmallDisk disk(server.dir(), 16u << 20);
  server.start();
  auto client = server.client();
  const std::string name = unique_collection("full-disk");
  ASSERT_TRUE(client.create_doc_collection(name, kDim, 1));
  std::vector<qdrant::PointStruct> points;
  for (std::int64_t i = 0; i < 50; ++i) points.push_back(wide_point(i));

  disk.fill();
  auto refused = client.insert_points(name, points);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().may_pass()) << refused.error().debug();
  const std::string text = refused.error().text();
  EXPECT_NE(text.find("the disk holding " + server.dir().string()), std::string::npos) << text;
  EXPECT_NE(text.find(" is full"), std::string::npos) << text;

  disk.free_space();
  auto written = client.insert_points(name, points);
  ASSERT_TRUE(written) << written.error().debug();
  auto count = client.count(name, nullptr);
  ASSERT_TRUE(count) << count.error().debug();
  EXPECT_EQ(*count, 50u);
  server.kill_hard();
}

// The disk below the server's storage fills after the write was taken, so its flush
// fails: the server keeps no more writes until it is restarted. That is said with the
// server's cause and what to do, and is no failure to repeat; freed space alone does not
// change it.
TEST(CallBounds, StorageThatCouldNotFlushRefusesWritesWithItsCauseUntilARestart) {
  VectorServer server;
  server.kill_hard();
  test_support::OverbookedDisk disk(server.dir(), 8u << 20, 64u << 20);
  server.start();
  auto client = server.client();
  const std::string name = unique_collection("unflushed");
  ASSERT_TRUE(client.create_doc_collection(name, kDim, 1));
  std::vector<qdrant::PointStruct> points;
  for (std::int64_t i = 0; i < 50; ++i) points.push_back(wide_point(i));

  disk.fill();
  const std::string read_only =
      "The vector server refused the write: storage is read-only after a write failure (cannot sync the write-ahead "
      "log: No space left on device) until the server is restarted; free disk space, then restart the program";
  auto unflushed = client.insert_points(name, points);
  ASSERT_FALSE(unflushed);
  EXPECT_FALSE(unflushed.error().may_pass()) << unflushed.error().debug();
  EXPECT_EQ(unflushed.error().reason, Error::Reason::storage_read_only);
  EXPECT_EQ(unflushed.error().text(), read_only);

  disk.free_space();
  auto refused = client.insert_points(name, points);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().may_pass()) << refused.error().debug();
  EXPECT_EQ(refused.error().text(), read_only);
  auto deleted = client.delete_collection(name);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().text(), read_only);
  server.kill_hard();
}

}  // namespace
}  // namespace vector_db
