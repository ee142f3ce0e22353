// Deleting knowledge bases against a real database and the real vector server: the whole
// tree below a base (by parent and by root, loops included) loses its rows and its points,
// other bases keep theirs; batches report what they deleted and what they did not find;
// a vector store that cannot delete leaves every row in place.
#include <chrono>
#include <thread>

#include "test_support/wait.hpp"
#include "kb_points.hpp"
#include "kb_world.hpp"
#include "test_support/log_capture.hpp"

namespace {

using namespace kb_test;

// The single route takes the id as its last path segment, so the tests append digits to it; the
// batch route reads its ids from a JSON body.
const std::string kDelete = "/v1/api/knowledge_base/delete/";
const std::string kBatch = "/v1/api/knowledge_base/delete_batch";

// `ids` goes into the SQL as it stands, so pass comma-separated integers, at least one: PostgreSQL
// rejects an empty IN list. A result of 0 means that none of the named bases is left.
std::int64_t bases_among(const std::string& ids) {
  return World::get().count("SELECT count(*) FROM knowledge_base WHERE id IN (" + ids + ")");
}

TEST(KbDelete, TreeByParentAndRootLosesRowsAndPointsOthersStay) {
  auto& w = World::get();
  auto& pts = Points::get();
  w.base(7001, kT1, kAlice, "tree root");
  // The last two arguments carry extra columns and their values, each with a leading comma because
  // it continues a list. Bob made this child, yet Alice's delete of the root has to take it too.
  w.base(7002, kT1, kBob, "child by parent", ", parent_id", ", 7001");
  w.base(7003, kT1, kAlice, "grandchild", ", parent_id", ", 7002");
  // With no parent_id, this base cannot be reached by walking parent links down from 7001; only a
  // match on root_id finds it.
  w.base(7004, kT1, kAlice, "linked by root only", ", root_id", ", 7001");
  w.base(7005, kT1, kAlice, "unrelated");
  w.document(7101, 7001, kAlice);
  w.document(7102, 7003, kAlice);
  w.document(7103, 7004, kAlice);
  w.document(7104, 7005, kAlice);
  pts.add(7001, 7101);
  pts.add(7003, 7102);
  pts.add(7004, 7103);
  // 7002 has no document row at all, so a delete that looked up points through document rows would
  // leave these behind.
  pts.add(7002, -424242);  // vector-only points carry no document row
  pts.add(7005, 7104);

  auto r = w.call(http::verb::delete_, kDelete + "7001", kAliceKey);
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.body, R"({"success":true,"data":null,"message":"Knowledge base deleted successfully","error":null})");
  EXPECT_EQ(bases_among("7001, 7002, 7003, 7004"), 0);
  EXPECT_EQ(w.count("SELECT count(*) FROM knowledge_documents WHERE id IN (7101, 7102, 7103)"), 0);
  for (std::int64_t kb : {7001, 7002, 7003, 7004}) EXPECT_EQ(pts.count(kb), 0u) << kb;
  EXPECT_EQ(bases_among("7005"), 1);
  // Two is the default number of points that add() writes, so 7005 has lost none.
  EXPECT_EQ(pts.count(7005), 2u);
}

TEST(KbDelete, BatchCountsDistinctBasesAndEchoesWhatWasNotFound) {
  auto& w = World::get();
  auto& pts = Points::get();
  w.base(7201, kT1, kAlice, "batch a");
  w.base(7202, kT1, kAlice, "batch a child", ", parent_id", ", 7201");
  w.base(7203, kT1, kAlice, "batch b");
  pts.add(7202, 7299, 3);
  test_support::LogCapture log;
  // Six entries come down to three deletions: 7201 is repeated, and 7202 is both asked for and a
  // child of 7201, yet each counts once, with 7203 as the third. "+9999" and "0009998" parse as
  // decimal ids and come back without the sign and the zeros.
  auto r = w.call(http::verb::delete_, kBatch, kAliceKey, R"({"ids":["7201","7201","7202","+9999","7203","0009998"]})");
  ASSERT_EQ(r.status, 200u) << r.body;
  // The descendant search names the bases it starts from and how many lie below them
  // (7202, also asked for itself); every line of the batch goes out under its own target.
  EXPECT_EQ(log.count_prefix("Getting all children IDs for parent IDs: ["), 1u);
  EXPECT_TRUE(log.contains("Found total of 1 descendant IDs"));
  EXPECT_TRUE(log.contains("Total knowledge bases to delete: 3"));
  std::size_t lines = 0;
  for (const auto& e : log.events()) {
    // Lines from other modules may be captured as well and are not judged here.
    if (e.target.find("knowledge_bases") == std::string::npos) continue;
    EXPECT_EQ(e.target, "server::routers::knowledge_bases::delete_batch") << e.message;
    ++lines;
  }
  // Without a minimum, the loop above would also pass if the request had logged nothing.
  EXPECT_GE(lines, 10u);
  // not_found keeps the order of the request: 9999 stands before 9998, which an ascending sort
  // would reverse.
  EXPECT_EQ(
      r.body,
      R"({"success":true,"data":{"deleted":3,"not_found":["9999","9998"]},"message":"Selected knowledge bases deleted successfully","error":null})");
  EXPECT_EQ(bases_among("7201, 7202, 7203"), 0);
  EXPECT_EQ(pts.count(7202), 0u);

  // Ids that name no base delete nothing: the answer says which were not found.
  auto none = w.call(http::verb::delete_, kBatch, kAliceKey, R"({"ids":["9999","+9998"]})");
  // A partly unknown list still succeeds, as above; only when no id is found does the batch turn
  // into an error, with the ids joined into the message.
  EXPECT_EQ(
      none.body,
      R"({"success":false,"data":null,"message":"Knowledge base not found. 9999, 9998","error":{"code":404,"message":"Not Found"}})");
}

TEST(KbDelete, ParentLinksInACycleStillEnd) {
  auto& w = World::get();
  auto& pts = Points::get();
  w.base(7301, kT1, kAlice, "loop a");
  w.base(7302, kT1, kAlice, "loop b", ", parent_id", ", 7301");
  w.base(7303, kT1, kAlice, "loop c", ", parent_id", ", 7302");
  // The loop can only be closed once 7303 exists: 7301 now hangs below 7303, which hangs below
  // 7302, which hangs below 7301.
  w.exec("UPDATE knowledge_base SET parent_id = 7303 WHERE id = 7301");
  pts.add(7303, 7399);
  w.base(7311, kT1, kAlice, "loop d");
  w.base(7312, kT1, kAlice, "loop e", ", parent_id, root_id", ", 7311, 7311");
  w.exec("UPDATE knowledge_base SET parent_id = 7312, root_id = 7312 WHERE id = 7311");

  // Starting in the middle, the search goes from 7302 to 7303 to 7301 and then meets 7302 again,
  // so it has to remember the ids it has seen in order to end.
  auto single = w.call(http::verb::delete_, kDelete + "7302", kAliceKey);
  ASSERT_EQ(single.status, 200u) << single.body;
  EXPECT_EQ(bases_among("7301, 7302, 7303"), 0);
  EXPECT_EQ(pts.count(7303), 0u);
  auto batch = w.call(http::verb::delete_, kBatch, kAliceKey, R"({"ids":["7312"]})");
  ASSERT_EQ(batch.status, 200u) << batch.body;
  // 7312 is its own descendant by way of 7311, by parent and by root, but is counted once.
  EXPECT_EQ(batch.json()["data"]["deleted"], 2);
  EXPECT_EQ(bases_among("7311, 7312"), 0);
}

TEST(KbDelete, RefusalsDeleteNothing) {
  auto& w = World::get();
  w.base(7401, kT1, kAlice, "kept");
  struct Case {
    const char* name;
    std::string target;
    std::string body;
    unsigned status;
    std::string text;
  };
  // Bodies that parse but break a rule get 400 in the JSON envelope; bodies of the wrong shape get
  // 422 as plain text. 9223372036854775808 is 2^63, one more than a signed 64-bit id can hold. In
  // the "numbers" case, column 12 is the last digit of 7401.
  const std::vector<Case> cases = {
      {"no ids", kBatch, R"({"ids":[]})", 400,
       R"({"success":false,"data":null,"message":"Validation error. ids: Validation error: length [{\"min\": Number(1), \"value\": Array []}]","error":{"code":400,"message":"Bad Request"}})"},
      {"an id that is no decimal", kBatch, R"({"ids":["7401","x"]})", 400,
       R"({"success":false,"data":null,"message":"Validation error. ids: \"x\" is not a decimal id: invalid digit found in string","error":{"code":400,"message":"Bad Request"}})"},
      {"an id past 64 bits", kBatch, R"({"ids":["9223372036854775808"]})", 400,
       R"({"success":false,"data":null,"message":"Validation error. ids: \"9223372036854775808\" is not a decimal id: number too large to fit in target type","error":{"code":400,"message":"Bad Request"}})"},
      {"numbers", kBatch, R"({"ids":[7401]})", 422,
       "Failed to deserialize the JSON body into the target type: ids[0]: invalid type: integer `7401`, expected a string at line 1 column 12"},
      {"no ids key", kBatch, R"({})", 422,
       "Failed to deserialize the JSON body into the target type: missing field `ids` at line 1 column 2"},
      {"path not an id", kDelete + "abc", "", 400, "Invalid URL: Cannot parse `abc` to a `i64`"},
      {"missing base", kDelete + "0", "", 404,
       R"({"success":false,"data":null,"message":"Knowledge base not found. 0","error":{"code":404,"message":"Not Found"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = w.call(http::verb::delete_, c.target, kAliceKey, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.text);
  }
  // Two of the cases name 7401, one of them next to the bad id "x", so a list has to be checked as
  // a whole before its first delete.
  EXPECT_EQ(bases_among("7401"), 1);
}

TEST(KbDelete, MissingCollectionIsNothingToDelete) {
  auto& w = World::get();
  auto& pts = Points::get();
  w.base(7501, kT1, kAlice, "no collection");
  w.document(7591, 7501, kAlice);
  conf::update_config([](conf::Config& c) { c.qdrant_chunk_collection_name = "kb_test_collection_never_made"; });
  auto r = w.call(http::verb::delete_, kDelete + "7501", kAliceKey);
  // The configuration is shared by the whole process, so the real name goes back before any check
  // and later tests find their collection.
  conf::update_config([&](conf::Config& c) { c.qdrant_chunk_collection_name = pts.collection(); });
  EXPECT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(bases_among("7501"), 0);
}

// Points go first: while the vector server is down nothing is deleted; once it is back,
// the same request deletes everything.
TEST(KbDelete, VectorServerDownKeepsEveryRow) {
  auto& w = World::get();
  auto& pts = Points::get();
  w.base(7601, kT1, kAlice, "outage root");
  w.base(7602, kT1, kAlice, "outage child", ", parent_id", ", 7601");
  w.base(7603, kT1, kAlice, "outage batch");
  w.document(7691, 7602, kAlice);
  pts.add(7602, 7691);
  pts.add(7603, 7692);

  auto& server = test_support::VectorServer::shared();
  server.kill_hard();
  // Both replies are only stored here and checked after the restart, so a failed assertion cannot
  // leave the shared server down for other tests.
  auto single = w.call(http::verb::delete_, kDelete + "7601", kAliceKey);
  auto batch = w.call(http::verb::delete_, kBatch, kAliceKey, R"({"ids":["7603"]})");
  server.start();
  // The process's client reconnects after a back-off; wait until it reaches the server again.
  const auto client = *vector_db::qdrant_instance();
  test_support::wait_until([&] { return client->health_check().has_value(); }, std::chrono::seconds(30),
                           std::chrono::milliseconds(50));
  // The wait's own result is not used, so this decides whether the client came back; without it
  // the repeated deletes below could fail for the wrong reason.
  ASSERT_TRUE(client->health_check().has_value());
  EXPECT_EQ(single.status, 503u) << single.body;
  EXPECT_TRUE(single.json()["message"].get<std::string>().starts_with("Database error. ")) << single.body;
  EXPECT_EQ(batch.status, 503u) << batch.body;
  EXPECT_EQ(bases_among("7601, 7602, 7603"), 3);
  EXPECT_EQ(w.count("SELECT count(*) FROM knowledge_documents WHERE id = 7691"), 1);

  // The repeat works because the rows survived: 7602 and its points are found through its parent
  // link to 7601.
  EXPECT_EQ(w.call(http::verb::delete_, kDelete + "7601", kAliceKey).status, 200u);
  EXPECT_EQ(w.call(http::verb::delete_, kBatch, kAliceKey, R"({"ids":["7603"]})").status, 200u);
  EXPECT_EQ(bases_among("7601, 7602, 7603"), 0);
  EXPECT_EQ(pts.count(7602), 0u);
  EXPECT_EQ(pts.count(7603), 0u);
}

}  // namespace
