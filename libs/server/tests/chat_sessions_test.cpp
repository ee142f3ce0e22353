// Chat sessions through the assembled router over a real database: creation in one's own
// teams, who may update and delete, and the texts of refusals.
#include <gtest/gtest.h>

#include "api_world.hpp"

namespace {

using namespace server;
using nlohmann::json;

class ChatSessions : public api_test::ApiWorld {};

TEST_F(ChatSessions, CreateUpdateDeleteByRole) {
  auto [owner, owner_key] = member("chat-owner");
  auto [manager, manager_key] = member("chat-manager");
  auto [reader, reader_key] = member("chat-reader");
  auto [stranger, stranger_key] = member("chat-stranger");
  auto [admin, admin_key] = member("chat-admin");
  sql("UPDATE users SET system_admin = true WHERE id = " + std::to_string(admin) + " RETURNING id");
  const std::string team = std::to_string(default_team(owner));
  sql("INSERT INTO team_users (user_id, team_id, roles) VALUES (" + std::to_string(manager) + ", " + team +
      ", '{TeamManager}'), (" + std::to_string(reader) + ", " + team + ", '{Collaborator}') RETURNING user_id");

  auto made = call(http::verb::post, "/chat/sessions/new", owner_key, json{{"team_id", team}, {"category", "chat"}}.dump());
  ASSERT_EQ(made.status, 200u) << made.body;
  EXPECT_EQ(made.j()["data"]["title"], "unnamedConversation");
  EXPECT_EQ(made.message(), "Chat session created successfully.");
  const std::string id = made.j()["data"]["id"];
  EXPECT_EQ(sql("SELECT metadata::text || category::text FROM chat_sessions WHERE id = " + id), "nullchat");

  struct Case {
    std::string who;
    http::verb method;
    std::string path;
    std::string body;
    unsigned status;
    std::string message;
  };
  std::map<std::string, std::string> keys = {{"owner", owner_key}, {"manager", manager_key}, {"reader", reader_key},
                                             {"stranger", stranger_key}, {"admin", admin_key}};
  const std::vector<Case> cases = {
      {"owner", http::verb::post, "/chat/sessions/new", R"({"team_id":"abc","category":"chat"})", 400, "Invalid team_id format. abc"},
      {"owner", http::verb::post, "/chat/sessions/new", R"({"team_id":"","category":"search"})", 400, "Invalid team_id format. "},
      {"stranger", http::verb::post, "/chat/sessions/new", R"({"team_id":")" + team + R"(","category":"chat"})", 403, "Permission denied."},
      {"owner", http::verb::post, "/chat/sessions/new", R"({"team_id":")" + team + R"(","category":"document"})", 422, "Failed to deserialize"},
      {"owner", http::verb::post, "/chat/sessions/new", R"({"category":"chat"})", 422, "Failed to deserialize"},
      {"reader", http::verb::post, "/chat/sessions/update", R"({"id":")" + id + R"(","title":"mine now"})", 403, "Permission denied."},
      {"stranger", http::verb::post, "/chat/sessions/update", R"({"id":")" + id + R"(","title":"mine now"})", 403, "Permission denied."},
      {"owner", http::verb::post, "/chat/sessions/update", R"({"id":")" + id + R"(","title":"   "})", 400, "Title cannot be empty."},
      {"owner", http::verb::post, "/chat/sessions/update", R"({"id":" 12","title":"x"})", 500, "invalid digit found in string"},
      {"stranger", http::verb::post, "/chat/sessions/update", R"({"id":"999999","title":"x"})", 403, "Permission denied."},
      {"manager", http::verb::post, "/chat/sessions/update", R"({"id":")" + id + R"(","title":" papers ","metadata":{"a":[true]}})",
       200, "Chat session updated successfully."},
      {"owner", http::verb::post, "/chat/sessions/update", R"({"id":")" + id + R"("})", 200, "Chat session updated successfully."},
      {"stranger", http::verb::delete_, "/chat/sessions/delete/999999", "", 400, "Bad request."},
      {"reader", http::verb::delete_, "/chat/sessions/delete/" + id, "", 403, "Permission denied."},
      {"admin", http::verb::delete_, "/chat/sessions/delete/x1", "", 500, "invalid digit found in string"},
  };
  for (const auto& c : cases) {
    auto r = call(c.method, c.path, keys.at(c.who), c.body);
    EXPECT_EQ(r.status, c.status) << c.who << " " << c.path << " " << c.body << " -> " << r.body;
    EXPECT_EQ(r.message().rfind(c.message, 0), 0u) << c.who << " " << c.path << " -> " << r.body;
  }
  EXPECT_EQ(sql("SELECT title || metadata::text FROM chat_sessions WHERE id = " + id), R"( papers {"a": [true]})");
  auto missing = call(http::verb::delete_, "/chat/sessions/delete/999999", admin_key);
  EXPECT_EQ(missing.j()["data"]["delete_success"], false);
  auto gone = call(http::verb::delete_, "/chat/sessions/delete/" + id, owner_key);
  ASSERT_EQ(gone.status, 200u) << gone.body;
  EXPECT_EQ(gone.j()["data"]["delete_success"], true);
  EXPECT_EQ(sql("SELECT count(*) FROM chat_sessions WHERE id = " + id), "0");
}

}  // namespace
