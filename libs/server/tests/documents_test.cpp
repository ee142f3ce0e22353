// Reading, editing and deleting stored documents through the assembled router with real
// API keys: who may do what (creator, team roles, a member of another team, an inactive
// member, the system administrator), and deletion that removes points before rows.
#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "kb_points.hpp"
#include "kb_world.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/wait.hpp"

namespace {

using namespace kb_test;

// Requests go through World::call to the router, and the tests compare the status and message of
// the reply with the rows, vector points or log lines left behind. The suite inserts three
// documents once; the permission table must leave them as they are, and the edit test rewrites
// only 9602. Because the table compares against a snapshot taken at its own start, those two tests
// do not depend on each other's order. The deletion and logging tests insert bases and documents
// under ids of their own.
const std::string kDocs = "/v1/api/knowledge_documents";

// The fixture holds no members: its state is the rows in the shared World, inserted once for the
// suite and not restored between tests. A new test that deletes documents needs ids of its own, as
// 9611 and 9621 are.
class Documents : public ::testing::Test {
 protected:
  // T1 base 9501: 9601 by alice, 9602 by bob; T2 base 9502: 9603 by bob.
  static void SetUpTestSuite() {
    // Bases go in before the documents that name them. Putting one document of alice's and one of
    // bob's in the same T1 base lets a case tell the creator's rights from those of a team role.
    auto& w = World::get();
    Points::get();
    w.base(9501, kT1, kAlice, "docs");
    w.base(9502, kT2, kBob, "bob docs");
    w.document(9601, 9501, kAlice);
    w.document(9602, 9501, kBob);
    w.document(9603, 9502, kBob);
  }
  // Reads the columns an edit can change as one string, straight from the database, so a check
  // does not rest on what the router answers. In SQL, joining NULL to text gives NULL, hence the
  // coalesce that keeps the rest readable when tags is NULL. Tags b, b and an empty one give
  // "b,b,", the last comma standing before the empty tag.
  static std::string row(std::int64_t id) {
    return World::get().scalar(
        "SELECT title || '|' || coalesce(array_to_string(tags, ','), 'NULL') || '|' || is_active "
        "FROM knowledge_documents WHERE id = " +
        std::to_string(id));
  }
};

TEST_F(Documents, WhoMayReadEditAndDelete) {
  auto& w = World::get();
  struct Case {
    const char* name;
    std::string key;
    http::verb method;
    std::string path;
    std::string body;
    unsigned status;
    std::string message;
  };
  // An ordinary caller gets this same text for a foreign document and for a malformed id, while
  // the administrator passes the permission check and sees the parse error. So "/info/abc" is 403
  // for alice and 400 for the administrator.
  const std::string denied = "Permission denied.";
  // Ids arrive as text and a leading plus is accepted: "+9602" is 9602. 9223372036854775808 is
  // 2^63, one more than a signed 64-bit integer holds. The blank title is sent by alice, who may
  // edit 9602, so the request reaches the title check; its is_active must then not be stored
  // either. The list cases show that one refused id refuses the whole list. In the 422 texts the
  // column counts characters of the body: in {"ids":[9601]} the number ends at column 12.
  const std::vector<Case> cases = {
      {"creator reads", kAliceKey, http::verb::get, "/info/9601", "", 200,
       "Knowledge document details retrieved successfully."},
      {"team manager reads a co-member's document", kAliceKey, http::verb::get, "/info/+9602", "", 200,
       "Knowledge document details retrieved successfully."},
      {"collaborator reads", kBobKey, http::verb::get, "/info/9601", "", 200,
       "Knowledge document details retrieved successfully."},
      {"SystemAdministrator role reads", kErinKey, http::verb::get, "/info/9602", "", 200,
       "Knowledge document details retrieved successfully."},
      {"creator's co-member in another team", kCarolKey, http::verb::get, "/info/9602", "", 403, denied},
      {"inactive member", kDaveKey, http::verb::get, "/info/9601", "", 403, denied},
      {"another team's document", kAliceKey, http::verb::get, "/info/9603", "", 403, denied},
      {"malformed id, ordinary caller", kAliceKey, http::verb::get, "/info/abc", "", 403, denied},
      {"malformed id, administrator", kAdminKey, http::verb::get, "/info/abc", "", 400,
       "invalid digit found in string"},
      {"id past 64 bits, administrator", kAdminKey, http::verb::get, "/info/9223372036854775808", "", 400,
       "number too large to fit in target type"},
      {"missing id, administrator", kAdminKey, http::verb::get, "/info/424242", "", 404,
       "Knowledge document not found."},
      {"collaborator edits", kBobKey, http::verb::post, "/update_detail",
       R"({"knowledge_document_id":"9601","title":"mine"})", 403, denied},
      {"blank title", kAliceKey, http::verb::post, "/update_detail",
       R"({"knowledge_document_id":"9602","title":" \t","is_active":false})", 400, "Title cannot be empty."},
      {"id as a number", kAliceKey, http::verb::post, "/update_detail", R"({"knowledge_document_id":9602})", 422,
       "Failed to deserialize the JSON body into the target type: knowledge_document_id: invalid type: integer `9602`, "
       "expected a string at line 1 column 29"},
      {"repeated key", kAliceKey, http::verb::post, "/update_detail",
       R"({"knowledge_document_id":"9602","knowledge_document_id":"9601"})", 422,
       "Failed to deserialize the JSON body into the target type: duplicate field `knowledge_document_id` at line 1 column 55"},
      {"delete a list holding one read-only document", kBobKey, http::verb::delete_, "/delete_batch",
       R"({"ids":["9602","9601"]})", 403, denied},
      {"delete a list holding a malformed id", kAliceKey, http::verb::delete_, "/delete_batch",
       R"({"ids":["9601","x"]})", 403, denied},
      {"administrator deletes a malformed list", kAdminKey, http::verb::delete_, "/delete_batch",
       R"({"ids":["9601","+"]})", 400, "Invalid document id: invalid digit found in string"},
      {"empty list", kAliceKey, http::verb::delete_, "/delete_batch", R"({"ids":[]})", 400, "Ids is empty"},
      {"ids as numbers", kAliceKey, http::verb::delete_, "/delete_batch", R"({"ids":[9601]})", 422,
       "Failed to deserialize the JSON body into the target type: ids[0]: invalid type: integer `9601`, expected a string at line 1 column 12"},
  };
  // One snapshot covers the whole table, so a mismatch at the end says that some case wrote, not
  // which one.
  const std::string before = row(9601) + row(9602) + row(9603);
  for (const auto& c : cases) {
    // Adds the case name to failures reported inside this pass of the loop; without it the checks
    // below look the same for each case.
    SCOPED_TRACE(c.name);
    auto r = w.call(c.method, kDocs + c.path, c.key, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.json()["message"], c.message);
  }
  EXPECT_EQ(row(9601) + row(9602) + row(9603), before);
}

TEST_F(Documents, EditsReplaceTitleTagsAndFlagAndAnswerTheStoredRow) {
  auto& w = World::get();
  // The title keeps its outer blanks and the tags keep their duplicate and their empty entry: the
  // edit stores what it was sent, without trimming or merging.
  auto r = w.call(http::verb::post, kDocs + "/update_detail", kErinKey,
                  R"({"knowledge_document_id":"9602","title":" spaced ","tags":["b","b",""],"is_active":false})");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json()["data"]["title"], " spaced ");
  EXPECT_EQ(r.json()["data"]["tags"], nlohmann::json({"b", "b", ""}));
  EXPECT_EQ(r.json()["data"]["is_active"], false);
  EXPECT_TRUE(r.json()["data"]["updated_at"].get<std::string>().ends_with("Z"));
  // A null title and an absent tags field both mean "leave as stored", and the unknown field is
  // ignored. Only the flag changes, back to true, which the row read below confirms.
  auto kept = w.call(http::verb::post, kDocs + "/update_detail", kErinKey,
                     R"({"knowledge_document_id":"9602","title":null,"is_active":true,"extra":1})");
  ASSERT_EQ(kept.status, 200u) << kept.body;
  EXPECT_EQ(row(9602), " spaced |b,b,|true");
}

TEST_F(Documents, DeletionRemovesPointsThenRowsAndKeepsRowsWhenPointsCannotGo) {
  auto& w = World::get();
  auto& pts = Points::get();
  w.base(9511, kT1, kAlice, "delete docs");
  w.base(9512, kT1, kAlice, "notes of the same ids");
  w.document(9611, 9511, kAlice);
  w.document(9612, 9511, kAlice);
  pts.add(9511, 9611);
  pts.add(9511, 9612);
  // Together with the note below, this point shares the number 9611 with the document to be
  // deleted. A deletion that matched by id alone, without the base and the kind of point, would
  // take them too and fail the counts at the end.
  pts.add(9512, 9611);  // another base's point under the same document id stays
  pts.add(9511, 9611, 3, "note");  // a note of the base whose id is the document's

  auto& server = test_support::VectorServer::shared();
  // Taken while the server still runs, and used further down to learn when it answers again.
  const auto client = *vector_db::qdrant_instance();  // made at the program's start
  server.kill_hard();
  // Held by pointer so that capturing can end before the restart; the lines needed are copied into
  // said first.
  auto logs = std::make_unique<test_support::LogCapture>();
  auto down = w.call(http::verb::delete_, kDocs + "/delete_batch", kAliceKey, R"({"ids":["9611"]})");
  std::string said;  // the lines at warning or above while the server is away
  for (const auto& e : logs->events()) {
    if (e.level == "warning" || e.level == "error" || e.level == "critical") said += e.level + " " + e.message + "\n";
  }
  logs.reset();
  // The server is shared, so it is started again before the first check. An ASSERT placed between
  // the kill and this line could return early and leave it stopped for later tests.
  server.start();
  // The vector server away for now: the caller is told to repeat the request, in one
  // warning that names the request.
  EXPECT_EQ(down.status, 503u);
  // Each kept event adds one line break, so the number of breaks is the number of events, provided
  // that the message itself has none.
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_TRUE(said.starts_with("warning ")) << said;
  EXPECT_NE(said.find("/delete_batch"), std::string::npos) << said;
  EXPECT_EQ(down.json()["message"],
            "Failed to delete document vectors from Qdrant: Failed to check if collection exists: The vector server is "
            "not answering (it is restarting or stopped); repeat the request in a few seconds");
  // Points go first, so a failure there leaves the row in place and the same request can be
  // repeated, as happens below.
  EXPECT_EQ(w.count("SELECT count(*) FROM knowledge_documents WHERE id = 9611"), 1);
  // Starting the server does not mean that it answers yet; a deletion sent too early could get the
  // 503 again.
  test_support::wait_until([&] { return client->health_check(); }, std::chrono::seconds(30),
                           std::chrono::milliseconds(50));

  // "9611" and "+9611" are one document and 424242 has no row, so three ids give an influence of
  // 1. An unknown id does not refuse the list, unlike the malformed one in the table above.
  auto r = w.call(http::verb::delete_, kDocs + "/delete_batch", kAliceKey, R"({"ids":["9611","+9611","424242"]})");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(
      r.body,
      R"({"success":true,"data":{"influence":1},"message":"Selected knowledge documents deleted successfully","error":null})");
  EXPECT_EQ(w.count("SELECT count(*) FROM knowledge_documents WHERE id IN (9611, 9612)"), 1);
  // The base held 2 + 2 + 3 points; only the two of document 9611 go, which leaves 5.
  EXPECT_EQ(pts.count(9511), 2u + 3u);  // 9612's points and the note's
  EXPECT_EQ(pts.count(9512), 2u);
}

// The list and the deletion tell the log each step they take.
TEST_F(Documents, ListingAndDeletingLogTheirSteps) {
  auto& w = World::get();
  w.base(9521, kT1, kAlice, "logged docs");
  w.document(9621, 9521, kAlice);
  // Created after the rows are inserted and alive across both requests, so one capture holds the
  // steps of the listing and of the deletion.
  test_support::LogCapture log;
  auto listed = w.call(http::verb::post, kDocs + "/list", kAliceKey, R"({"knowledge_base_id":"9521"})");
  ASSERT_EQ(listed.status, 200u) << listed.body;
  auto deleted = w.call(http::verb::delete_, kDocs + "/delete_batch", kAliceKey, R"({"ids":["9621"]})");
  ASSERT_EQ(deleted.status, 200u) << deleted.body;
  std::vector<std::string> lines;
  // Keeps only the two handlers' own targets, so a similar line from elsewhere cannot satisfy a
  // check.
  for (const auto& e : log.events()) {
    if (e.target == "server::routers::knowledge_documents::select" ||
        e.target == "server::routers::knowledge_documents::delete")
      lines.push_back(e.level + " " + e.message);
  }
  // Matches at the start of a line only, which lets an expected text stop before values that vary,
  // as "ListQuery {" does. The order of the lines is not checked.
  const auto has = [&](const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  };
  // Both counts of 1 hold because base 9521 was given exactly one document.
  for (const std::string line : std::vector<std::string>{
           "debug Got database client",
           "debug Query parameters: ListQuery {",
           "debug Getting teams for user: " + std::to_string(kAlice),
           "debug Executing document selection query with filters",
           "debug Found 1 documents matching criteria",
           "debug Total document count: 1",
           "debug [delete_documents] Checking document permissions",
           "debug [delete_documents] Parsed document IDs: [9621]",
           "debug [delete_documents] Getting database connection",
           "info [delete_documents] Successfully deleted vectors from Qdrant",
           "info [delete_documents] Successfully deleted 1 documents from database",
       }) {
    EXPECT_TRUE(has(line)) << line;
  }
}

}  // namespace
