// Mistakes of the caller are answered as such: values the database refuses (names longer
// than their column, a search pattern the database cannot read) and identifiers that are
// not numbers answer 400 with the cause, names taken and rows not there answer 409 and
// 404, and nothing is written.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api_world.hpp"

namespace {

using namespace server;
using nlohmann::json;

// Adds one helper to the indexing world: a multipart form for the upload route, whose request is
// not plain JSON.
class ClientErrors : public api_test::IndexingApiWorld {
 protected:
  // A document upload with `params` as the page's form sends it.
  static api_test::Reply upload(const std::string& key, const std::string& params) {
    // The boundary stands in the content type and, after two dashes, before and behind the part;
    // the closing one ends in two more dashes. The params must not contain it. The form has no
    // file part, because a text upload carries its content inside the params.
    const std::string boundary = "client-errors-form";
    return call(http::verb::post, "/knowledge_documents/upload", key,
                "--" + boundary + "\r\nContent-Disposition: form-data; name=\"params\"\r\n\r\n" + params + "\r\n--" +
                    boundary + "--\r\n",
                "multipart/form-data; boundary=" + boundary);
  }
};

// Valid rows are made first, so that a case can refer to real ids and its one wrong value is what
// gets refused.
TEST_F(ClientErrors, RefusedValuesAndIdsThatAreNoNumbersAnswer400WithTheCause) {
  auto [user, key] = member("careless-writer");
  const std::string team = std::to_string(default_team(user));
  const std::string long_name(300, 'n');
  auto mapping = call(http::verb::get,
                      "/note/collection/info?source_id=77&note_type=document&ensure_exits=true&team_id=" + team, key);
  ASSERT_EQ(mapping.status, 200u) << mapping.body;
  // The id is taken as a JSON number: dump then gives bare digits that fit into a path, where a
  // JSON string would keep its quotes.
  const std::string m = mapping.j()["data"]["id"].dump();
  // The same note as in the table below, without the long title: its 200 shows that the other
  // fields are acceptable.
  auto note = call(http::verb::post, "/note/new", key,
                   json{{"team_id", team}, {"content", "c"}, {"tags", json::array()}, {"parent_id", m}, {"color", "red"}}
                       .dump());
  ASSERT_EQ(note.status, 200u) << note.body;
  auto session = call(http::verb::post, "/chat/sessions/new", key, json{{"team_id", team}, {"category", "chat"}}.dump());
  ASSERT_EQ(session.status, 200u) << session.body;
  const auto sid = session.j()["data"]["id"];
  // The session id may come as text or as a number; dumping a text would leave quotes around it,
  // and the update would then fail for the id and not for the title.
  const std::string s = sid.is_string() ? sid.get<std::string>() : sid.dump();
  // Four counts joined into one text, such as 1/1/0/0, so that one comparison covers four tables.
  // Sessions are counted by the long title and not by user, because the refused call there is a
  // rename: it would change a row without changing how many there are.
  const std::string rows = "SELECT (SELECT count(*) FROM knowledge_base WHERE created_by_user_id = " +
                           std::to_string(user) + ") || '/' || (SELECT count(*) FROM notes WHERE created_by_user_id = " +
                           std::to_string(user) + ") || '/' || (SELECT count(*) FROM chat_sessions WHERE title = '" +
                           long_name + "') || '/' || (SELECT count(*) FROM knowledge_documents WHERE created_by_user_id = " +
                           std::to_string(user) + ")";
  // Added before the counts are read, so that this base is in both readings.
  const std::int64_t kb = add_base(default_team(user), user);
  const std::string before = sql(rows);

  // The path "upload" is a mark for the form helper, not a route. The search pattern is two
  // characters, a percent sign and one backslash: PostgreSQL takes the backslash as an escape and
  // refuses a LIKE pattern that ends in one. In "12x" the leading digits do not help, as the whole
  // text has to be a number.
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
    // The cause may stand anywhere in the message, so text around it can change without breaking
    // the test.
    EXPECT_NE(r.message().find(c.cause), std::string::npos) << c.path << " -> " << r.body;
  }
  // Read once after the loop: a row left behind by one of the counted writes would change the
  // text.
  EXPECT_EQ(sql(rows), before);
}

// The same mistakes in the desktop's own mode, where every caller may read and write
// everything, so that each request reaches the handler's own reading of its values.
TEST_F(ClientErrors, IdsDatesNamesAndStopsTheCallerGotWrongAnswerAsTheCallersMistakes) {
  auto [user, key] = member("local-careless-writer");
  const std::string team = std::to_string(default_team(user));
  const std::string kb = std::to_string(add_base(default_team(user), user));
  // Two keys of one user, so that renaming the second to the first one's name is the conflict the
  // table expects as 409.
  auto first = call(http::verb::post, "/api_key/new", key, json{{"name", "reader-key"}, {"team_id", team}}.dump());
  ASSERT_EQ(first.status, 200u) << first.body;
  auto second = call(http::verb::post, "/api_key/new", key, json{{"name", "writer-key"}, {"team_id", team}}.dump());
  ASSERT_EQ(second.status, 200u) << second.body;
  const std::string renamed = second.j()["data"]["id"];
  // Switched only after the accounts and keys exist, so the setup still runs in the mode the world
  // started with.
  conf::update_config([](conf::Config& c) { c.mode = conf::Mode::Local; });
  // Key names are listed and not counted, since a rename that went through would leave the count
  // as it was. The other three counts span their whole tables, whoever owns the rows.
  const std::string rows = "SELECT (SELECT count(*) FROM knowledge_documents) || '/' || (SELECT count(*) FROM notes) "
                           "|| '/' || (SELECT count(*) FROM chat_sessions) || '/' || (SELECT string_agg(name, ',' "
                           "ORDER BY name) FROM api_keys WHERE user_id = " +
                           std::to_string(user) + ")";
  const std::string before = sql(rows);
  // These params are valid, so the two cases that use them can only be refused for their file
  // name.
  const auto file_params = json{{"team_id", team},
                                {"knowledge_base_id", kb},
                                {"document_purpose", {"knowledge_qa"}},
                                {"tags", json::array()},
                                {"upload_type", {{"type", "file"}}}}
                               .dump();
  // The params travel as a text inside the JSON body, so they are encoded twice. That lets "no
  // json" pass as a body and fail when the params themselves are read.
  const auto local_upload = [](const std::string& params, const std::string& name) {
    return json{{"params", params}, {"name", name}, {"data", {37, 80, 68, 70}}}.dump();
  };
  // A text with a wrong character and a number out of range are told apart: 12a gives the first
  // message, while 9223372036854775808, one above the largest signed 64-bit value, gives the
  // second.
  const std::string invalid = "invalid digit found in string";
  const std::string too_large = "number too large to fit in target type";
  // The ids -1 and 0 are well-formed numbers without a row, hence 404 and not 400. Of the dates,
  // "yesterday" is wrong from its first character, while "2025-03-01" is a good beginning that
  // stops before the time. The last file name has 5004 bytes, far over the limit of 255.
  const struct {
    http::verb method;
    std::string path;
    std::string body;
    unsigned status;
    std::string message;  // the message's start
  } cases[] = {
      {http::verb::get, "/v1/api/chat/sessions/info/12a", "", 400, invalid},
      {http::verb::get, "/v1/api/chat/sessions/info/99999999999999999999", "", 400, too_large},
      {http::verb::delete_, "/v1/api/chat/sessions/delete/x1", "", 400, invalid},
      {http::verb::delete_, "/v1/api/chat/sessions/delete/9223372036854775808", "", 400, too_large},
      {http::verb::get, "/v1/api/note/info/7a", "", 400, invalid},
      {http::verb::delete_, "/v1/api/note/delete/9223372036854775808", "", 400, too_large},
      {http::verb::post, "/v1/api/chat/sessions/update", json{{"id", "1x"}, {"title", "t"}}.dump(), 400, invalid},
      {http::verb::post, "/v1/api/chat/history", json{{"session_id", "99999999999999999999"}}.dump(), 400, too_large},
      {http::verb::post, "/v1/api/knowledge_documents/update_content",
       json{{"team_id", team}, {"knowledge_document_id", "d1"}, {"knowledge_base_id", kb}, {"content", json::object()}}
           .dump(),
       400, "knowledge_document_id: " + invalid},
      {http::verb::post, "/v1/api/knowledge_documents/content/page", json{{"document_id", "x9"}, {"page_no", 1}}.dump(),
       400, "Invalid document ID format: " + invalid},
      {http::verb::post, "/v1/chat/completions", json{{"team_id", "+12a"}, {"message", "hi"}, {"stream", false}}.dump(),
       400, "team id is not a i64: " + invalid},
      {http::verb::post, "/v1/api/knowledge_documents/list", json{{"created_at_range", {"yesterday", nullptr}}}.dump(),
       400, "input contains invalid characters: created_at_range takes times as YYYY-MM-DD HH:MM:SS"},
      {http::verb::post, "/v1/api/chat/sessions/list", json{{"created_at_range", {"2025-03-01", nullptr}}}.dump(), 400,
       "premature end of input: created_at_range takes times as YYYY-MM-DD HH:MM:SS"},
      {http::verb::put, "/v1/api/api_key/update/" + renamed, json{{"name", "reader-key"}}.dump(), 409,
       "API key name duplicate error. reader-key"},
      {http::verb::put, "/v1/api/note/update/-1", json{{"title", "t"}}.dump(), 404, "Note not found"},
      {http::verb::put, "/v1/api/note/update/0", json{{"title", "t"}}.dump(), 404, "Note not found"},
      {http::verb::post, "/v1/api/chat/chat/completion/break", json{{"chat_id", "0b6f5a34-ended"}}.dump(), 404,
       "Task with id 0b6f5a34-ended not found"},
      {http::verb::post, "/v1/api/knowledge_documents/upload/local", local_upload("no json", "a.pdf"), 400,
       "Failed to deserialize form data: "},
      {http::verb::post, "/v1/api/knowledge_documents/upload/local", local_upload(file_params, "notes.xyz"), 400,
       "Invalid document type: octet-stream"},
      {http::verb::post, "/v1/api/knowledge_documents/upload/local",
       local_upload(file_params, std::string(5000, 'n') + ".pdf"), 400,
       "Failed to create file on server: the file name is longer than 255 bytes"},
  };
  // Requests are built by hand because the table holds whole paths, and the one for completions
  // lies outside /v1/api.
  for (const auto& c : cases) {
    Request req{c.method, c.path, 11};
    req.set(http::field::authorization, "Bearer " + key);
    if (!c.body.empty()) req.set(http::field::content_type, "application/json");
    req.body() = c.body;
    // Has to follow the body, as it sets the content length from it.
    req.prepare_payload();
    auto answer = call_blocking(*router_, std::move(req));
    const api_test::Reply r{static_cast<unsigned>(answer.status()), answer.body()};
    // The body is cut to 200 characters because one case carries a name of thousands.
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.body.substr(0, 200) << " -> " << r.body;
    // Searching backwards from position 0 can only match at the very start, so this is a test for
    // a prefix.
    EXPECT_EQ(r.message().rfind(c.message, 0), 0u) << c.path << " -> " << r.body;
  }
  // The configuration outlives this test, so the mode is set back for those that follow. The loop
  // uses EXPECT and not ASSERT, so a failed case still gets here.
  conf::update_config([](conf::Config& c) { c.mode = conf::Mode::Server; });
  EXPECT_EQ(sql(rows), before);
}

}  // namespace
