// Taking back the points of a failed attempt from the real vector server: a failure no
// wait mends ends the removal at once, said once as an error, instead of holding the job
// while it is tried again.
#include <gtest/gtest.h>

#include <algorithm>

#include "index_world.hpp"
#include "pipeline_job/task/chunk/points.hpp"
#include "run_sync.hpp"
#include "test_support/config_env.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/overbooked_disk.hpp"
#include "vector_db/chunk_point.hpp"
#include "vector_db/json_payload.hpp"

namespace {

using pipeline_job_test::IndexWorld;

constexpr const char* kTarget = "pipeline_job::point_removal_test";

// Wide enough that a few of them take new blocks of the storage's disk.
std::vector<qdrant::PointStruct> wide_points(std::int64_t document_id, int count) {
  std::vector<qdrant::PointStruct> points;
  for (int i = 0; i < count; ++i)
    points.push_back(vector_db::make_chunk_point(vector_db::new_point_uuid(),
                                                 *vector_db::to_payload({{"document_id", document_id}, {"text", "t"}}),
                                                 std::vector<float>(1024, 0.25f + static_cast<float>(i)), {{1}, {1.0f}}));
  return points;
}

// The storage's disk filled after it took a write, so its flush failed: the server takes
// no more writes until it is restarted, and the points stay for now.
TEST(PointRemoval, AFailureNoWaitMendsIsSaidOnceAndNotTriedAgain) {
  auto& server = IndexWorld::get().server();
  test_support::fill_config_environment();
  server.kill_hard();
  {
    test_support::OverbookedDisk disk(server.dir(), 8u << 20, 64u << 20);
    server.start();
    auto client = server.client();
    const std::string name = test_support::unique_collection("removal");
    ASSERT_TRUE(client.create_doc_collection(name, 1024, 1));
    auto kept = wide_points(1, 5);
    std::vector<std::string> ids;
    for (const auto& p : kept) ids.push_back(p.id().uuid());
    ASSERT_TRUE(client.insert_points(name, kept));

    disk.fill();
    auto unflushed = client.insert_points(name, wide_points(2, 50));
    ASSERT_FALSE(unflushed);
    ASSERT_FALSE(unflushed.error().may_pass()) << unflushed.error().debug();

    test_support::LogCapture log;
    pipeline_job_test::run_sync(pipeline_job::task::chunk::remove_points(name, ids, kTarget));
    const auto events = log.events();
    const auto said = [&](const std::string& level, const std::string& begin) {
      return std::count_if(events.begin(), events.end(), [&](const test_support::LogEvent& e) {
        return e.level == level && e.message.starts_with(begin);
      });
    };
    EXPECT_EQ(said("warning", "Failed to remove the points of a failed attempt"), 0);
    EXPECT_EQ(said("error", "The 5 points of a failed attempt could not be removed: The vector server refused the "
                            "write: storage is read-only after a write failure"),
              1);
    server.kill_hard();
  }
  // The storage of the other tests again.
  server.start();
}

}  // namespace
