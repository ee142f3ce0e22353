// Who may do what with knowledge bases, through the assembled router with real API keys:
// alice manages T1, bob collaborates in T1 and manages T2, Admin is a system administrator
// in neither team. Every refusal leaves rows and points as they were.
#include "kb_points.hpp"
#include "kb_world.hpp"

namespace {

using namespace kb_test;

// Requests from different API keys go through the router against three bases, and state()
// condenses rows and points into one string to show whether anything moved. The bases are inserted
// once for the suite, and the tests rely on running in the order written: refusals and lists need
// them intact, while the administrator test deletes them all.
const std::string kKb = "/v1/api/knowledge_base";

class KbAccess : public ::testing::Test {
 protected:
  // alice: 8001 in T1 (with a child 8002 of bob's); bob: 8101 in T2.
  static void SetUpTestSuite() {
    // The last two arguments of base() add a column and its value to the insert. That makes 8002 a
    // child of 8001, so the parent has to be inserted first.
    auto& w = World::get();
    auto& pts = Points::get();
    w.base(8001, kT1, kAlice, "alice base");
    w.base(8002, kT1, kBob, "bob child", ", parent_id", ", 8001");
    w.base(8101, kT2, kBob, "bob base");
    pts.add(8001, 8091);
    pts.add(8002, 8092);
    pts.add(8101, 8093);
  }

  // Covers the whole table, not just the three bases, so a row wrongly created as "intruder" shows
  // up too. ORDER BY inside the aggregate keeps the string the same for the same rows; without it
  // the database may join them in another order.
  static std::string state() {
    auto& pts = Points::get();
    return World::get().scalar(
               "SELECT string_agg(id || ':' || name || ':' || is_active, ',' ORDER BY id) FROM "
               "knowledge_base") +
           "|" + std::to_string(pts.count(8001)) + std::to_string(pts.count(8002)) + std::to_string(pts.count(8101));
  }
};

TEST_F(KbAccess, RefusalsChangeNothing) {
  auto& w = World::get();
  const std::string insufficient = "Insufficient permissions";
  const std::string denied = "Permission denied.";
  struct Case {
    const char* name;
    std::string key;
    http::verb method;
    std::string target;
    std::string body;
    std::string message;
  };
  // In the batch bob may delete 8101 but not 8001, and the unchanged state shows that 8101 was not
  // deleted on the way. The last case is no matter of role: base 8101 belongs to team 200 and the
  // request names team 100, so even the administrator is refused. With team 200 the same parent is
  // accepted in AdministratorMayDoAll.
  const std::vector<Case> cases = {
      {"collaborator reads the manager's base", kBobKey, http::verb::get, "/info/8001", "", insufficient},
      {"collaborator renames it", kBobKey, http::verb::put, "/update/8001", R"({"name":"taken"})", insufficient},
      {"collaborator deletes it", kBobKey, http::verb::delete_, "/delete/8001", "", insufficient},
      {"one foreign base in a batch", kBobKey, http::verb::delete_, "/delete_batch", R"({"ids":["8101","8001"]})",
       insufficient},
      {"create in a team one is not in", kAliceKey, http::verb::post, "/new", R"({"team_id":"200","name":"intruder"})",
       denied},
      {"create under another team's base", kAliceKey, http::verb::post, "/new",
       R"({"team_id":"100","parent_id":"8101","name":"intruder"})", denied},
      {"root in another team", kAliceKey, http::verb::post, "/new",
       R"({"team_id":"100","root_id":"8101","name":"intruder"})", denied},
      {"administrator under another team's base", kAdminKey, http::verb::post, "/new",
       R"({"team_id":"100","parent_id":"8101","name":"intruder"})", denied},
  };
  const std::string before = state();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = w.call(c.method, kKb + c.target, c.key, c.body);
    EXPECT_EQ(r.status, 403u) << r.body;
    EXPECT_EQ(r.json()["message"], c.message);
    // Compared after each request, so a refusal that still wrote something is reported under its
    // own case name.
    EXPECT_EQ(state(), before);
  }
}

TEST_F(KbAccess, ListsShowOnlyOwnBases) {
  auto& w = World::get();
  auto names = [&](const std::string& key) {
    std::vector<std::string> out;
    // The parsed reply needs a name: a range-for over a part of a temporary would, before C++23,
    // read it after its destruction.
    const auto list = w.call(http::verb::get, kKb + "/list", key).json();
    for (const auto& kb : list["data"]["knowledge_bases"]) out.push_back(kb["name"]);
    return out;
  };
  // The list goes by creator, not by team role: alice manages T1, yet bob's child base there is
  // missing from hers and present in bob's.
  EXPECT_EQ(names(kAliceKey), std::vector<std::string>{"alice base"});
  EXPECT_EQ(names(kBobKey), (std::vector<std::string>{"bob base", "bob child"}));
}

TEST_F(KbAccess, AdministratorMayDoAll) {
  auto& w = World::get();
  EXPECT_EQ(w.call(http::verb::get, kKb + "/info/8101", kAdminKey).status, 200u);
  EXPECT_EQ(w.call(http::verb::put, kKb + "/update/8101", kAdminKey, R"({"description":"seen"})").status, 200u);
  // Gives 8101 a child, so that the deletion below has a descendant to remove as well.
  auto created =
      w.call(http::verb::post, kKb + "/new", kAdminKey, R"({"team_id":"200","parent_id":"8101","name":"by admin"})");
  ASSERT_EQ(created.status, 200u) << created.body;
  EXPECT_EQ(created.json()["data"]["parent_id"], "8101");
  EXPECT_EQ(w.call(http::verb::delete_, kKb + "/delete/8101", kAdminKey).status, 200u);
  EXPECT_EQ(w.count("SELECT count(*) FROM knowledge_base WHERE id = 8101 OR parent_id = 8101"), 0);
  EXPECT_EQ(Points::get().count(8101), 0u);
  auto batch = w.call(http::verb::delete_, kKb + "/delete_batch", kAdminKey, R"({"ids":["8001"]})");
  ASSERT_EQ(batch.status, 200u) << batch.body;
  // One id was sent, but 8001 takes its child 8002 with it, and the count includes both.
  EXPECT_EQ(batch.json()["data"]["deleted"], 2);
}

}  // namespace
