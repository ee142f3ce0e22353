// Mistakes of the caller are answered as such: values the database refuses (names longer
// than their column, a search pattern the database cannot read) and identifiers that are
// not numbers answer 400 with the cause, and nothing is written.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api_world.hpp"

namespace {

using namespace server;
using nlohmann::json;

class ClientErrors : public api_test::IndexingApiWorld {
 protected:
  // A document upload with `params` as the page's form sends it.
  static api_test::Reply upload(const std::string& key, const std::string& params) {
    const std::string boundary = "client-errors-form";
    return call(http::verb::post, "/knowledge_documents/upload", key,
                "--" + boundary + "\r\nContent-Disposition: form-data; name=\"params\"\r\n\r\n" + params + "\r\n--" +
                    boundary + "--\r\n",
                "multipart/form-data; boundary=" + boundary);
  }
};

TEST_F(ClientErrors, RefusedValuesAndIdsThatAreNoNumbersAnswer400WithTheCause) {
  auto [user, key] = member("careless-writer");
  const std::string team = std::to_string(default_team(user));
  const std::string long_name(300, 'n');
  auto mapping = call(http::verb::get,
                      "/note/collection/info?source_id=77&note_type=document&ensure_exits=true&team_id=" + team, key);
  ASSERT_EQ(mapping.status, 200u) << mapping.body;
  const std::string m = mapping.j()["data"]["id"].dump();
  auto note = call(http::verb::post, "/note/new", key,
                   json{{"team_id", team}, {"content", "c"}, {"tags", json::array()}, {"parent_id", m}, {"color", "red"}}
                       .dump());
  ASSERT_EQ(note.status, 200u) << note.body;
  auto session = call(http::verb::post, "/chat/sessions/new", key, json{{"team_id", team}, {"category", "chat"}}.dump());
  ASSERT_EQ(session.status, 200u) << session.body;
  const auto sid = session.j()["data"]["id"];
  const std::string s = sid.is_string() ? sid.get<std::string>() : sid.dump();
  const std::string rows = "SELECT (SELECT count(*) FROM knowledge_base WHERE created_by_user_id = " +
                           std::to_string(user) + ") || '/' || (SELECT count(*) FROM notes WHERE created_by_user_id = " +
                           std::to_string(user) + ") || '/' || (SELECT count(*) FROM chat_sessions WHERE title = '" +
                           long_name + "') || '/' || (SELECT count(*) FROM knowledge_documents WHERE created_by_user_id = " +
                           std::to_string(user) + ")";
  const std::int64_t kb = add_base(default_team(user), user);
  const std::string before = sql(rows);

  const struct {
    http::verb method;
    std::string path;
    std::string body;
    std::string cause;  // a part of the message
  } cases[] = {
      {http::verb::post, "/knowledge_base/new", json{{"team_id", team}, {"name", long_name}}.dump(), "too long"},
      {http::verb::post, "/note/new",
       json{{"team_id", team}, {"title", long_name}, {"content", "c"}, {"tags", json::array()}, {"parent_id", m},
            {"color", "red"}}
           .dump(),
       "too long"},
      {http::verb::post, "/chat/sessions/update", json{{"id", s}, {"title", long_name}}.dump(), "too long"},
      {http::verb::post, "/note/mapping/" + m + "/notes",
       json{{"tags", json::array()}, {"color", json::array()}, {"substring", "%\\"}}.dump(), "escape character"},
      {http::verb::post, "/knowledge_documents/upload/batch",
       json{{"team_id", team},
            {"knowledge_base_id", std::to_string(kb)},
            {"document_purpose", {"knowledge_qa"}},
            {"payload", {{{"Text", {{"title", long_name}, {"content", "a text under a long title"}}}}}}}
           .dump(),
       "too long"},
      {http::verb::post, "upload",
       json{{"team_id", team},
            {"knowledge_base_id", std::to_string(kb)},
            {"document_purpose", {"knowledge_qa"}},
            {"tags", json::array()},
            {"upload_type", {{"type", "text"}, {"title", long_name}, {"content", "a text under a long title"}}}}
           .dump(),
       "too long"},
      {http::verb::get, "/team/info/abc", "", "Team id parse error. invalid digit found in string"},
      {http::verb::get, "/team/abc/members", "", "Team id parse error. invalid digit found in string"},
      {http::verb::get, "/api_key/info/abc", "", "API key id parse error. invalid digit found in string"},
      {http::verb::post, "/api_key/new", json{{"name", "key-1"}, {"team_id", "12x"}}.dump(),
       "Team id parse error. invalid digit found in string"},
  };
  for (const auto& c : cases) {
    auto r = c.path == "upload" ? upload(key, c.body) : call(c.method, c.path, key, c.body);
    EXPECT_EQ(r.status, 400u) << c.path << " -> " << r.body;
    EXPECT_NE(r.message().find(c.cause), std::string::npos) << c.path << " -> " << r.body;
  }
  EXPECT_EQ(sql(rows), before);
}

}  // namespace
