// Chat sessions through the assembled router over a real database: creation in one's own
// teams, who may update and delete, the texts of refusals, and who may use each route.
#include <gtest/gtest.h>

#include "chat_world.hpp"

namespace {

using namespace server;
using nlohmann::json;

// Adds to the chat world the one row that document sessions need and the other tests do not.
class ChatSessions : public chat_test::ChatWorld {
 protected:
  // A document row of the knowledge base, as a document session needs one; its id.
  static std::string add_document(std::int64_t kb, std::int64_t owner) {
    // RETURNING id makes the insert hand back the new row's id as text, the form in which the
    // routes take it. Only the row is made; no file stands behind it.
    return sql("INSERT INTO knowledge_documents (knowledge_base_id, title, source_type, doc_type, splitter_name, "
               "created_by_user_id) VALUES (" +
               std::to_string(kb) + ", 'a', 'file_upload', 'pdf', 'default', " + std::to_string(owner) +
               ") RETURNING id");
  }
};

// One session goes through its whole life: it is created, put through the table of requests, and
// deleted last. The table's rows share this session and run in order, so a row that changes it
// affects what the later checks find.
TEST_F(ChatSessions, CreateUpdateDeleteByRole) {
  const auto people = cast("chat");
  const std::string owner_key = people.key("owner"), admin_key = people.key("admin");
  const std::string team = std::to_string(people.team);

  auto made =
      call(http::verb::post, "/chat/sessions/new", owner_key, json{{"team_id", team}, {"category", "chat"}}.dump());
  // Stops the test here, because the id read from this answer is built into the paths and bodies
  // that follow.
  ASSERT_EQ(made.status, 200u) << made.body;
  EXPECT_EQ(made.j()["data"]["title"], "unnamedConversation");
  EXPECT_EQ(made.message(), "Chat session created successfully.");
  const std::string id = made.j()["data"]["id"];
  // Tells a stored JSON null from an SQL NULL: the first reads as the text "null" and gives
  // "nullchat", while an SQL NULL would make the whole concatenation NULL.
  EXPECT_EQ(sql("SELECT metadata::text || category::text FROM chat_sessions WHERE id = " + id), "nullchat");

  struct Case {
    std::string who;
    http::verb method;
    std::string path;
    std::string body;
    unsigned status;
    std::string message;
  };
  // Some neighbouring cases differ on purpose. An update of the unknown id 999999 is a 403, yet a
  // delete of it by the same stranger is a 400. A title of blanks is refused as empty, but "
  // papers " is accepted. An id with a leading blank is no number. The owner's update carrying
  // only an id succeeds and must leave the manager's title and metadata as they were.
  const std::vector<Case> cases = {
      {"owner", http::verb::post, "/chat/sessions/new", R"({"team_id":"abc","category":"chat"})", 400,
       "Invalid team_id format. abc"},
      {"owner", http::verb::post, "/chat/sessions/new", R"({"team_id":"","category":"search"})", 400,
       "Invalid team_id format. "},
      {"stranger", http::verb::post, "/chat/sessions/new", R"({"team_id":")" + team + R"(","category":"chat"})", 403,
       "Permission denied."},
      {"owner", http::verb::post, "/chat/sessions/new", R"({"team_id":")" + team + R"(","category":"document"})", 422,
       "Failed to deserialize"},
      {"owner", http::verb::post, "/chat/sessions/new", R"({"category":"chat"})", 422, "Failed to deserialize"},
      {"reader", http::verb::post, "/chat/sessions/update", R"({"id":")" + id + R"(","title":"mine now"})", 403,
       "Permission denied."},
      {"stranger", http::verb::post, "/chat/sessions/update", R"({"id":")" + id + R"(","title":"mine now"})", 403,
       "Permission denied."},
      {"owner", http::verb::post, "/chat/sessions/update", R"({"id":")" + id + R"(","title":"   "})", 400,
       "Title cannot be empty."},
      {"owner", http::verb::post, "/chat/sessions/update", R"({"id":" 12","title":"x"})", 400,
       "invalid digit found in string"},
      {"stranger", http::verb::post, "/chat/sessions/update", R"({"id":"999999","title":"x"})", 403,
       "Permission denied."},
      {"manager", http::verb::post, "/chat/sessions/update",
       R"({"id":")" + id + R"(","title":" papers ","metadata":{"a":[true]}})", 200,
       "Chat session updated successfully."},
      {"owner", http::verb::post, "/chat/sessions/update", R"({"id":")" + id + R"("})", 200,
       "Chat session updated successfully."},
      {"stranger", http::verb::delete_, "/chat/sessions/delete/999999", "", 400, "Bad request."},
      {"reader", http::verb::delete_, "/chat/sessions/delete/" + id, "", 403, "Permission denied."},
      {"admin", http::verb::delete_, "/chat/sessions/delete/x1", "", 400, "invalid digit found in string"},
  };
  for (const auto& c : cases) {
    auto r = call(c.method, c.path, people.key(c.who), c.body);
    EXPECT_EQ(r.status, c.status) << c.who << " " << c.path << " " << c.body << " -> " << r.body;
    // rfind with position 0 tests for a prefix, so a case may give just the start of a message, as
    // the "Failed to deserialize" rows do. The exact wording is checked in the body decoding
    // tests.
    EXPECT_EQ(r.message().rfind(c.message, 0), 0u) << c.who << " " << c.path << " -> " << r.body;
  }
  // Read after all the cases, so it also shows that the refused updates and the one without fields
  // changed nothing. The blank before the brace belongs to the title, which is stored untrimmed.
  EXPECT_EQ(sql("SELECT title || metadata::text FROM chat_sessions WHERE id = " + id), R"( papers {"a": [true]})");
  // The unknown id that gave the stranger a 400 gives an administrator an answer with
  // delete_success false.
  auto missing = call(http::verb::delete_, "/chat/sessions/delete/999999", admin_key);
  EXPECT_EQ(missing.j()["data"]["delete_success"], false);
  auto gone = call(http::verb::delete_, "/chat/sessions/delete/" + id, owner_key);
  ASSERT_EQ(gone.status, 200u) << gone.body;
  EXPECT_EQ(gone.j()["data"]["delete_success"], true);
  // The flag in the answer is not enough; the row itself has to be gone.
  EXPECT_EQ(sql("SELECT count(*) FROM chat_sessions WHERE id = " + id), "0");
}

// Creates a session by three different routes and checks each id against the sequence right after.
// A route that chose its ids in some other way would fail the comparison with last_value.
TEST_F(ChatSessions, EveryRoadTakesTheNextIdOfTheTablesSequence) {
  // Ids travel as JSON numbers too, so they stay within what a page's number holds exactly.
  const auto people = cast("ids");
  const std::string team = std::to_string(people.team);
  const std::string key = people.key("owner");
  const auto kb = add_base(people.team, people.id("owner"));
  const std::string doc = add_document(kb, people.id("owner"));
  // Needed for the third road only, where a turn asks the model for a reply.
  fake_->on_chat([](const test_support::ChatCall&) { return test_support::ChatReply::streamed({"fine"}); });
  // Each function makes one session and returns its id as a number. The routes differ in form: a
  // new session's id arrives as a JSON string and is parsed, while the other two send a number.
  const std::vector<std::pair<const char*, std::function<std::int64_t()>>> roads = {
      {"new session",
       [&] {
         auto r = call(http::verb::post, "/chat/sessions/new", key, json{{"team_id", team}, {"category", "chat"}}.dump());
         EXPECT_EQ(r.status, 200u) << r.body;
         return std::stoll(r.j()["data"]["id"].get<std::string>());
       }},
      {"document session",
       [&] {
         auto r = call(http::verb::post, "/chat/sessions/doc", key, json{{"doc_id", doc}, {"team_id", team}}.dump());
         EXPECT_EQ(r.status, 200u) << r.body;
         return r.j()["data"]["id"].get<std::int64_t>();
       }},
      {"turn without a session",
       [&] {
         auto r = turn(key, {{"team_id", team}, {"message", "how?"}, {"stream", true}, {"intention", "general_qa"}});
         EXPECT_EQ(r.status, 200u) << r.body;
         const auto events = r.events();
         // With no events, front() would be undefined; returning 0 instead makes the comparisons
         // below fail with the road's name.
         return events.empty() ? std::int64_t{0} : events.front()["session_id"].get<std::int64_t>();
       }},
  };
  // Starting point for the growth check. 9007199254740992 is 2 to the 53rd, and rows at or above
  // it are left out because no id could be both greater than such a row and below the limit tested
  // in the loop. An empty table gives 0.
  std::int64_t last = std::stoll(sql("SELECT coalesce(max(id), 0) FROM chat_sessions WHERE id < 9007199254740992"));
  for (const auto& [road, make] : roads) {
    const std::int64_t id = make();
    // last_value is the number most recently drawn, so this holds as long as nothing else draws
    // one between the creation and this query.
    EXPECT_EQ(id, std::stoll(sql("SELECT last_value FROM chat_sessions_id_seq"))) << road;
    EXPECT_GT(id, last) << road;
    // Below 2 to the 53rd a double holds each integer exactly, so a reader that keeps numbers as
    // doubles gets the same id back.
    EXPECT_LT(id, std::int64_t{1} << 53) << road;
    last = id;
  }
  // The third road started a turn, which may outlast its answer; the test does not end while one
  // is still running.
  EXPECT_TRUE(wait_until_no_turn_runs());
}

// Checks eight operations for six callers against one table of expected statuses, then compares
// the session's stored state with them. The table is the place to change when a route's access
// rule changes.
TEST_F(ChatSessions, EachRouteFollowsTheCallersStanding) {
  const auto people = cast("access");
  const std::string team = std::to_string(people.team), other_team = std::to_string(people.other_team);
  const auto kb = add_base(people.team, people.id("owner"));
  const std::string doc = add_document(kb, people.id("owner"));
  fake_->on_chat([](const test_support::ChatCall&) { return test_support::ChatReply::streamed({"fine"}); });
  // Used as keys of the status table; Turn and Delete are sent apart from the others because more
  // is checked around them.
  enum Op { New, Info, Update, History, ModelCalls, Doc, Turn, Delete };
  // What one caller should get. The statuses are read with at(), which throws for a missing key,
  // so each row has to name all eight operations.
  struct Row {
    std::string who;
    bool local;
    std::map<Op, unsigned> status;
    // Not implied by the statuses: the administrator and the caller in Local mode may open the
    // session, yet it is absent from their own lists.
    bool lists;                           // the session shows in the caller's list
    // The request names both teams. Members get back only their own team, while the administrator
    // and Local mode keep both; it stays empty where the turn is refused.
    std::vector<std::string> turn_teams;  // the turn's team ids as its events carry them
  };
  // The reader marks the finest line: creating and viewing are allowed, but changing, deleting,
  // reading the history and taking a turn in the owner's session are not. The stranger appears
  // twice with the same key, so the step from 403 to 200 throughout comes from the mode alone.
  const std::vector<Row> rows = {
      {"owner",
       false,
       {{New, 200},
        {Info, 200},
        {Update, 200},
        {History, 200},
        {ModelCalls, 403},
        {Doc, 200},
        {Turn, 200},
        {Delete, 200}},
       true,
       {team}},
      {"manager",
       false,
       {{New, 200},
        {Info, 200},
        {Update, 200},
        {History, 200},
        {ModelCalls, 403},
        {Doc, 200},
        {Turn, 200},
        {Delete, 200}},
       true,
       {team}},
      {"reader",
       false,
       {{New, 200},
        {Info, 200},
        {Update, 403},
        {History, 403},
        {ModelCalls, 403},
        {Doc, 200},
        {Turn, 403},
        {Delete, 403}},
       true,
       {}},
      {"stranger",
       false,
       {{New, 403},
        {Info, 403},
        {Update, 403},
        {History, 403},
        {ModelCalls, 403},
        {Doc, 403},
        {Turn, 403},
        {Delete, 403}},
       false,
       {}},
      {"admin",
       false,
       {{New, 200},
        {Info, 200},
        {Update, 200},
        {History, 200},
        {ModelCalls, 200},
        {Doc, 200},
        {Turn, 200},
        {Delete, 200}},
       false,
       {team, other_team}},
      {"stranger",
       true,
       {{New, 200},
        {Info, 200},
        {Update, 200},
        {History, 200},
        {ModelCalls, 200},
        {Doc, 200},
        {Turn, 200},
        {Delete, 200}},
       false,
       {team, other_team}},
  };
  for (const auto& row : rows) {
    const std::string who = row.who + (row.local ? " in Local mode" : "");
    // Each row works on a session of its own, made by the owner; delete comes last.
    auto made = call(http::verb::post, "/chat/sessions/new", people.key("owner"),
                     json{{"team_id", team}, {"category", "chat"}}.dump());
    // Placed before the mode is switched, so leaving the test here cannot leave Local mode on.
    ASSERT_EQ(made.status, 200u) << made.body;
    const std::string session = made.j()["data"]["id"];
    const std::string& key = people.key(row.who);
    // Switched only after the owner has made the session, so that session comes about in the same
    // way for each row. The setting outlives the row unless it is put back, which happens after
    // the delete.
    conf::update_config([&](conf::Config& c) { c.mode = row.local ? conf::Mode::Local : conf::Mode::Server; });
    // Info, Update and History act on this row's session, while New and Doc make further sessions
    // where they are allowed. Update comes before the final check, which can therefore tell
    // whether a refused rename took effect.
    const std::vector<std::tuple<Op, http::verb, std::string, std::string>> ops = {
        {New, http::verb::post, "/chat/sessions/new", json{{"team_id", team}, {"category", "search"}}.dump()},
        {Info, http::verb::get, "/chat/sessions/info/" + session, ""},
        {Update, http::verb::post, "/chat/sessions/update", json{{"id", session}, {"title", "renamed"}}.dump()},
        {History, http::verb::post, "/chat/history", json{{"session_id", session}}.dump()},
        {ModelCalls, http::verb::post, "/chat/llm_history", json{{"search_term", "fine"}}.dump()},
        {Doc, http::verb::post, "/chat/sessions/doc", json{{"doc_id", doc}, {"team_id", team}}.dump()},
    };
    for (const auto& [op, method, path, body] : ops) {
      auto r = call(method, path, key, body);
      EXPECT_EQ(r.status, row.status.at(op)) << who << " " << path << " -> " << r.body;
    }
    // Names a team the members do not belong to, in order to see whether it is dropped from the
    // turn or makes it fail: for the owner and the manager the turn still succeeds.
    auto turned = turn(key, {{"team_id", team},
                             {"session_id", session},
                             {"message", "how?"},
                             {"stream", true},
                             {"intention", "general_qa"},
                             {"team_ids", {team, other_team}}});
    EXPECT_EQ(turned.status, row.status.at(Turn)) << who << " turn -> " << turned.body;
    for (const auto& e : turned.events()) {
      std::vector<std::string> teams;
      // The events carry team ids as numbers, so they are turned into text to match the row. The
      // vectors are compared in order, with the caller's team first and the other one second.
      for (const auto& t : e["metadata"]["team_ids"]) teams.push_back(std::to_string(t.get<std::int64_t>()));
      EXPECT_EQ(teams, row.turn_teams) << who << " " << e.dump();
    }
    // A turn may still be winding down after its answer, so this waits before the session is
    // listed and deleted.
    EXPECT_TRUE(wait_until_no_turn_runs());
    // Searches by id instead of counting, because the list can also hold sessions made by the New
    // and Doc calls or by earlier rows.
    bool listed = false;
    const json list = call(http::verb::post, "/chat/sessions/list", key, "{}").j();
    for (const auto& s : list["data"]["chat_session_list"])
      listed = listed || std::to_string(s["id"].get<std::int64_t>()) == session;
    EXPECT_EQ(listed, row.lists) << who << " " << list.dump();
    auto deleted = call(http::verb::delete_, "/chat/sessions/delete/" + session, key);
    EXPECT_EQ(deleted.status, row.status.at(Delete)) << who << " -> " << deleted.body;
    // Restores the mode for the next row, whose session the owner has to create under the ordinary
    // rules.
    conf::update_config([](conf::Config& c) { c.mode = conf::Mode::Server; });
    // A refused update or delete changed nothing.
    const std::string kept =
        sql("SELECT count(*) || ' ' || title FROM chat_sessions WHERE id = " + session + " GROUP BY title");
    // Grouping by title returns no row at all for a deleted session, hence the empty string and
    // not a count of 0. Otherwise "1 unnamedConversation" shows that the session survived and that
    // "renamed" was not stored. Testing Delete alone is enough because Update has the same status
    // as Delete in each row; a row where they differ would need its own expectation.
    if (row.status.at(Delete) == 200) EXPECT_EQ(kept, "") << who;
    else EXPECT_EQ(kept, "1 unnamedConversation") << who;
  }
}

}  // namespace
