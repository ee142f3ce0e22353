// Teams through the assembled router over a real database and the real vector server:
// the role matrix, the lifecycle of memberships, readers and deletion with every trace.
#include <map>

#include <gtest/gtest.h>

#include "api_world.hpp"

namespace {

using namespace server;
using api_test::Reply;
using nlohmann::json;

class TeamsApi : public api_test::ApiWorld {
 protected:
  struct Cast {
    std::map<std::string, std::pair<std::int64_t, std::string>> who;  // name -> (user id, key)
    std::string team;
  };

  // A team T made by SA with a manager, a collaborator, a removed administrator and two
  // outsiders, one of them a system administrator.
  static Cast cast(const std::string& tag) {
    Cast c;
    for (const char* role : {"SA", "TM", "Co", "R", "O", "S"}) c.who[role] = member(tag + "-" + role);
    sql("UPDATE users SET system_admin = true WHERE id = " + std::to_string(c.who["S"].first) + " RETURNING id");
    auto made = call(http::verb::post, "/team/new", c.who["SA"].second,
                     json{{"name", "team " + tag}, {"description", "papers"}}.dump());
    EXPECT_EQ(made.status, 200u) << made.body;
    c.team = made.j()["data"]["id"];
    for (auto [role, roles] :
         {std::pair{"TM", "team_manager"}, {"Co", "collaborator"}, {"R", "system_administrator"}}) {
      auto added = call(http::verb::post, "/team/" + c.team + "/add/user", c.who["SA"].second,
                        json{{"user_id", std::to_string(c.who[role].first)}, {"roles", {roles}}}.dump());
      EXPECT_EQ(added.status, 200u) << added.body;
    }
    auto removed = call(http::verb::delete_, "/team/" + c.team + "/delete/user/" + std::to_string(c.who["R"].first),
                        c.who["SA"].second);
    EXPECT_EQ(removed.status, 200u) << removed.body;
    return c;
  }
};

TEST_F(TeamsApi, RoleMatrix) {
  Cast c = cast("matrix");
  const std::string t = c.team;
  struct Cell {
    std::string action;
    http::verb method;
    std::string path;  // "{extra}" stands for a fresh user's id
    std::string body;
    std::map<std::string, unsigned> status;  // callers not listed: 403
  };
  const std::vector<Cell> cells = {
      {"get", http::verb::get, "/team/info/" + t, "", {{"SA", 200}, {"TM", 200}, {"Co", 200}}},
      {"members", http::verb::get, "/team/" + t + "/members", "", {{"SA", 200}, {"TM", 200}, {"Co", 200}}},
      {"update", http::verb::put, "/team/update/" + t, R"({"description":"renamed"})", {{"SA", 200}, {"TM", 200}}},
      {"add collaborator",
       http::verb::post,
       "/team/" + t + "/add/user",
       "collaborator",
       {{"SA", 200}, {"TM", 200}, {"Co", 200}}},
      {"add manager", http::verb::post, "/team/" + t + "/add/user", "team_manager", {{"SA", 200}, {"TM", 200}}},
      {"add administrator", http::verb::post, "/team/" + t + "/add/user", "system_administrator", {{"SA", 200}}},
  };
  int fresh = 0;
  for (const auto& cell : cells) {
    for (const char* caller : {"Co", "R", "O", "S", "TM", "SA"}) {
      std::string body = cell.body;
      if (cell.path.ends_with("/add/user")) {
        auto [id, key] = member("matrix-new-" + std::to_string(++fresh));
        body = json{{"user_id", std::to_string(id)}, {"roles", {cell.body}}}.dump();
      }
      auto r = call(cell.method, cell.path, c.who[caller].second, body);
      const unsigned want = cell.status.count(caller) ? cell.status.at(caller) : 403u;
      EXPECT_EQ(r.status, want) << cell.action << " by " << caller << ": " << r.body;
      if (want == 403)
        EXPECT_EQ(r.message(), "Insufficient permissions for this operation") << cell.action << " " << caller;
    }
  }
  for (const char* caller : {"SA", "TM", "Co", "R", "O", "S"}) {
    auto list = call(http::verb::get, "/team/list", c.who[caller].second);
    bool listed = false;
    const json reply = list.j();
    for (const auto& team : reply["data"]["teams"]) listed = listed || team["id"] == t;
    const std::string who = caller;
    EXPECT_EQ(listed, who == "SA" || who == "TM" || who == "Co") << caller << ": " << list.body;
  }
  // Removal and deletion take the administrator role.
  const std::string co = std::to_string(c.who["Co"].first);
  for (const char* caller : {"TM", "Co", "R", "O", "S"}) {
    EXPECT_EQ(call(http::verb::delete_, "/team/" + t + "/delete/user/" + co, c.who[caller].second).status, 403u)
        << caller;
    EXPECT_EQ(call(http::verb::delete_, "/team/delete/" + t, c.who[caller].second).status, 403u) << caller;
  }
  // A team that does not exist; the default team.
  for (const char* caller : {"SA", "O"}) {
    const std::string& key = c.who[caller].second;
    EXPECT_EQ(call(http::verb::get, "/team/info/999999", key).message(), "Team not found. 999999");
    EXPECT_EQ(call(http::verb::put, "/team/update/999999", key, "{}").status, 404u);
    EXPECT_EQ(call(http::verb::delete_, "/team/delete/999999", key).message(), "Team not found. Not Found IN DB");
    EXPECT_EQ(call(http::verb::delete_, "/team/999999/delete/user/" + co, key).message(), "Team not found");
    EXPECT_EQ(call(http::verb::get, "/team/999999/members", key).status, 403u);
    EXPECT_EQ(
        call(http::verb::post, "/team/999999/add/user", key, R"({"user_id":"1","roles":["collaborator"]})").status,
        403u);
  }
  const std::string own_default = std::to_string(default_team(c.who["SA"].first));
  EXPECT_EQ(call(http::verb::delete_, "/team/delete/" + own_default, c.who["SA"].second).message(),
            "Default team cannot be deleted with this endpoint");
  EXPECT_EQ(call(http::verb::delete_, "/team/delete/" + own_default, c.who["O"].second).status, 403u);
  EXPECT_EQ(call(http::verb::delete_, "/team/" + t + "/delete/user/" + co, c.who["SA"].second).status, 200u);
  EXPECT_EQ(call(http::verb::delete_, "/team/delete/" + t, c.who["SA"].second).status, 200u);
}

TEST_F(TeamsApi, MembershipLifecycleAndReaders) {
  auto [owner, key] = member("life-owner");
  auto [guest, guest_key] = member("life-guest");
  auto made = call(http::verb::post, "/team/new", key, R"([" lab ","ml papers"])");
  ASSERT_EQ(made.status, 200u) << made.body;
  EXPECT_EQ(made.j()["data"]["name"], " lab ");
  EXPECT_EQ(made.j()["data"]["is_default"], false);
  const std::string t = made.j()["data"]["id"];
  EXPECT_EQ(sql("SELECT roles::text || is_active::text FROM team_users WHERE team_id = " + t),
            "{SystemAdministrator}true");
  EXPECT_EQ(call(http::verb::post, "/team/new", key, R"({"name":" lab ","description":"again"})").message(),
            "Team name duplicate error.  lab ");

  const std::string g = std::to_string(guest);
  auto invite = [&](const std::string& roles) {
    return call(http::verb::post, "/team/" + t + "/add/user", key,
                R"({"user_id":"+)" + g + R"(","roles":)" + roles + "}");
  };
  auto added = invite(R"(["collaborator","collaborator"])");
  ASSERT_EQ(added.status, 200u) << added.body;
  EXPECT_EQ(added.j()["data"]["user_id"], g);
  EXPECT_EQ(added.j()["data"]["roles"], json::parse(R"(["collaborator","collaborator"])"));
  EXPECT_EQ(invite(R"(["collaborator"])").message(), "User is already a member of this team");
  auto members = call(http::verb::get, "/team/" + t + "/members", guest_key);
  ASSERT_EQ(members.status, 200u) << members.body;
  EXPECT_EQ(members.j()["data"]["members"].size(), 2u);
  const std::string first_joined =
      sql("SELECT joined_at::text FROM team_users WHERE user_id = " + g + " AND team_id = " + t);

  auto removed = call(http::verb::delete_, "/team/" + t + "/delete/user/" + g, key);
  ASSERT_EQ(removed.status, 200u) << removed.body;
  EXPECT_EQ(call(http::verb::get, "/team/info/" + t, guest_key).status, 403u);
  EXPECT_EQ(call(http::verb::delete_, "/team/" + t + "/delete/user/" + g, key).message(),
            "User is not a member of this team");
  auto back = invite(R"(["team_manager"])");
  ASSERT_EQ(back.status, 200u) << back.body;
  EXPECT_EQ(sql("SELECT roles::text || is_active::text FROM team_users WHERE user_id = " + g + " AND team_id = " + t),
            "{TeamManager}true");
  EXPECT_EQ(sql("SELECT joined_at::text FROM team_users WHERE user_id = " + g + " AND team_id = " + t), first_joined);

  // Renames: another of the creator's names is taken; {} turns a NULL description into "".
  ASSERT_EQ(call(http::verb::post, "/team/new", key, R"({"name":"second","description":"two"})").status, 200u);
  EXPECT_EQ(call(http::verb::put, "/team/update/" + t, guest_key, R"({"name":"second"})").message(),
            "Team name duplicate error. second");
  sql("UPDATE teams SET description = NULL WHERE id = " + t + " RETURNING id");
  auto kept = call(http::verb::put, "/team/update/" + t, key, "{}");
  ASSERT_EQ(kept.status, 200u) << kept.body;
  EXPECT_EQ(kept.j()["data"]["description"], "");
  EXPECT_EQ(sql("SELECT description FROM teams WHERE id = " + t), "");
  EXPECT_EQ(call(http::verb::put, "/team/update/" + t, key, R"({"name":"  "})").message(),
            "Validation error: name cannot be empty [{}]");

  // 41 teams in all (the default one included) at page size 20: three pages.
  for (int i = 0; i < 38; ++i)
    ASSERT_EQ(call(http::verb::post, "/team/new", key,
                   json{{"name", "bulk " + std::to_string(i)}, {"description", "bulk"}}.dump())
                  .status,
              200u);
  auto page3 = call(http::verb::get, "/team/list?page=3&page_size=20", key);
  ASSERT_EQ(page3.status, 200u) << page3.body;
  EXPECT_EQ(page3.j()["data"]["pagination"]["total"], 41);
  EXPECT_EQ(page3.j()["data"]["pagination"]["total_pages"], 3);
  EXPECT_EQ(page3.j()["data"]["teams"].size(), 1u);
  auto clamped = call(http::verb::get, "/team/list?page=-5&page_size=1000000", key);
  EXPECT_EQ(clamped.j()["data"]["pagination"]["page"], 1);
  EXPECT_EQ(clamped.j()["data"]["pagination"]["page_size"], 1000);
}

TEST_F(TeamsApi, BadInputIsRefusedWithItsText) {
  auto [user, key] = member("bad-input");
  auto [other, other_key] = member("bad-other");
  struct Case {
    std::string body;
    unsigned status;
    std::string text;
  };
  const std::vector<Case> creates = {
      {R"({"name":"   ","description":"fine"})", 400,
       "Validation error: name: Validation error: string cannot be empty"},
      {R"({"name":"ab","description":"fine"})", 400,
       "Validation error: name: Validation error: string must be at least 3 non-whitespace characters"},
      {R"({"name":"ab","description":"x"})", 400, "Validation error: "},
      {R"({"name":"valid"})", 422,
       "Failed to deserialize the JSON body into the target type: missing field `description` at line 1 column 16"},
      {R"({"name":"valid","description":5})", 422,
       "Failed to deserialize the JSON body into the target type: description: invalid type: integer `5`, expected a string "
       "at line 1 column 31"},
  };
  for (const auto& c : creates) {
    auto r = call(http::verb::post, "/team/new", key, c.body);
    EXPECT_EQ(r.status, c.status) << c.body << " -> " << r.body;
    const std::string text = r.j().is_object() ? r.message() : r.body;
    EXPECT_EQ(text.rfind(c.text, 0), 0u) << c.body << " -> " << text;
  }
  EXPECT_EQ(call(http::verb::post, "/team/new", key, R"({"name":"ab","description":"x"})").message().find('\n') !=
                std::string::npos,
            true);
  EXPECT_EQ(call(http::verb::post, "/team/new", key, R"({"name":"中","description":"one CJK character"})").status,
            200u);
  EXPECT_EQ(sql("SELECT count(*) FROM teams WHERE created_by_user_id = " + std::to_string(user)), "2");

  const std::string t = std::to_string(default_team(user));
  const std::vector<Case> invites = {
      {R"({"user_id":"42 ","roles":["collaborator"]})", 400, "User id parse error. invalid digit found in string"},
      {R"({"user_id":"9223372036854775808","roles":["collaborator"]})", 400,
       "User id parse error. number too large to fit in target type"},
      {R"({"user_id":42,"roles":["collaborator"]})", 422,
       "Failed to deserialize the JSON body into the target type: user_id: invalid type: integer `42`, expected a string "
       "at line 1 column 13"},
      {R"({"user_id":"42","roles":["Admin"]})", 422,
       "Failed to deserialize the JSON body into the target type: roles: unknown variant `Admin`"},
      {R"({"user_id":"42","roles":[]})", 422,
       "Failed to deserialize the JSON body into the target type: roles: invalid length 0, expected at least one role at "
       "line 1 column 26"},
  };
  for (const auto& c : invites) {
    auto r = call(http::verb::post, "/team/" + t + "/add/user", key, c.body);
    EXPECT_EQ(r.status, c.status) << c.body << " -> " << r.body;
    const std::string text = r.j().is_object() ? r.message() : r.body;
    EXPECT_EQ(text.rfind(c.text, 0), 0u) << c.body << " -> " << text;
  }
  EXPECT_EQ(call(http::verb::get, "/team/info/abc", key).message(),
            "Team id parse error. invalid digit found in string");
  EXPECT_EQ(call(http::verb::get, "/team/info/-1", key).message(), "Team not found. -1");
  EXPECT_EQ(call(http::verb::delete_, "/team/delete/9223372036854775808", key).status, 400u);
  EXPECT_EQ(call(http::verb::get, "/team/list?page=abc", key).status, 400u);
  EXPECT_EQ(sql("SELECT count(*) FROM team_users WHERE team_id = " + t), "1");
}

// Runs last: it stops the vector server.
TEST_F(TeamsApi, DeletionLeavesNoTrace) {
  auto [owner, key] = member("gone-owner");
  auto [mate, mate_key] = member("gone-mate");
  auto made = call(http::verb::post, "/team/new", key, R"({"name":"doomed","description":"all of it"})");
  const std::string t = made.j()["data"]["id"];
  const std::int64_t team = std::stoll(t);
  ASSERT_EQ(call(http::verb::post, "/team/" + t + "/add/user", key,
                 json{{"user_id", std::to_string(mate)}, {"roles", {"collaborator"}}}.dump())
                .status,
            200u);
  auto bound = call(http::verb::post, "/api_key/new", mate_key, json{{"name", "bound"}, {"team_id", t}}.dump());
  ASSERT_EQ(bound.status, 200u) << bound.body;
  const std::string bound_key = bound.j()["data"]["api_key"];
  const std::int64_t kb = add_base(team, owner);
  sql("INSERT INTO knowledge_documents (knowledge_base_id, title, source_type, doc_type, splitter_name, "
      "created_by_user_id) VALUES (" +
      std::to_string(kb) + ", 'doc', 'file_upload', 'pdf', 'default', " + std::to_string(owner) + ") RETURNING id");
  const std::int64_t notes = add_base(team, owner);
  sql("UPDATE knowledge_base SET purpose = 'note' WHERE id = " + std::to_string(notes) + " RETURNING id");
  sql("INSERT INTO chat_sessions (team_id, title, created_by_user_id) VALUES (" + t + ", 's', " +
      std::to_string(owner) + ") RETURNING id");
  add_point(team, kb, owner);
  add_point(team, notes, owner);
  // Another team's rows and points stay.
  const std::int64_t other_team = default_team(mate);
  const std::int64_t other_kb = add_base(other_team, mate);
  add_point(other_team, other_kb, mate);
  EXPECT_EQ(call(http::verb::get, "/user/list", bound_key).status, 200u);

  auto done = call(http::verb::delete_, "/team/delete/" + t, key);
  ASSERT_EQ(done.status, 200u) << done.body;
  for (const char* table : {"teams WHERE id", "team_users WHERE team_id", "api_keys WHERE team_id",
                            "knowledge_base WHERE team_id", "chat_sessions WHERE team_id"}) {
    EXPECT_EQ(sql(std::string("SELECT count(*) FROM ") + table + " = " + t), "0") << table;
  }
  EXPECT_EQ(count_points(kb), 0u);
  EXPECT_EQ(count_points(notes), 0u);
  EXPECT_EQ(count_points(other_kb), 1u);
  EXPECT_EQ(sql("SELECT count(*) FROM knowledge_base WHERE id = " + std::to_string(other_kb)), "1");
  EXPECT_EQ(call(http::verb::get, "/user/list", bound_key).status, 401u);

  // With the vector server gone: 503 (repeat the request) and everything still there.
  auto again = call(http::verb::post, "/team/new", key, R"({"name":"kept","description":"stays"})");
  const std::string k = again.j()["data"]["id"];
  const std::int64_t kept_kb = add_base(std::stoll(k), owner);
  add_point(std::stoll(k), kept_kb, owner);
  vectors_->kill_hard();
  auto refused = call(http::verb::delete_, "/team/delete/" + k, key);
  EXPECT_EQ(refused.status, 503u) << refused.body;
  EXPECT_EQ(sql("SELECT count(*) FROM teams WHERE id = " + k), "1");
  EXPECT_EQ(sql("SELECT count(*) FROM knowledge_base WHERE id = " + std::to_string(kept_kb)), "1");
  vectors_->start();
  EXPECT_EQ(count_points(kept_kb), 1u);
}

}  // namespace
