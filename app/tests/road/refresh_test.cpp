// The page's data reset on a desktop in use: a person, a team, a knowledge base with a
// found text, a note on it and a chat. A reset whose database step fails changes
// nothing (the text is still found, every row is there); a reset that succeeds leaves
// only the rows of a fresh installation, and a new text is added and found after it.
// Then the README's recovery from a wrong VECTOR_SIZE: the paper that failed on it is
// added again once the size is right and the vector data removed, and is found; and a
// completed paper added again after the vector data was removed is found again.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "program_stores.hpp"
#include "road_world.hpp"

using namespace program_test;
using namespace road;
using nlohmann::json;

namespace {

const std::string kSentence = "The moraine samples were frozen within an hour of coring.";
const std::string kLaterSentence = "The second survey counted forty cairns along the ridge.";

// The rows of the tables a desktop in use fills, one count per table.
const std::vector<std::string> kTables = {"users",         "teams",         "team_users", "knowledge_base",
                                          "knowledge_documents", "knowledge_chunks", "notes", "chat_sessions",
                                          "chat_messages"};

std::string counts(const Home& home) {
  std::string all;
  for (const auto& table : kTables)
    all += table + "=" + sql_value(home, "velmora", "SELECT count(*) FROM " + table).value_or("?") + " ";
  return all;
}

bool succeeded(const json& answer) { return answer.is_object() && answer.value("ok", false); }

// The program with the model fake as its model server, which reranks by query words.
struct Desktop {
  Desktop() { rerank_by_query_words(models); }
  Home home;
  test_support::ModelFake models;
  ProgramRun run{home, model_server_settings(models)};
};

// The program is ready and its job workers run.
::testing::AssertionResult ready_with_workers(ProgramRun& run) {
  if (!run.wait_for("Velmora is ready", 120s) || !run.wait_for("Database monitor thread started", 60s))
    return ::testing::AssertionFailure() << run.output();
  return ::testing::AssertionSuccess();
}

}  // namespace

TEST(Refresh, AResetOfADesktopInUseCompletesOrChangesNothing) {
  Desktop desktop;
  auto& [home, models, run] = desktop;
  ASSERT_TRUE(ready_with_workers(run));
  const PageBridge bridge(run.page_url());
  const std::string fresh = counts(home);

  const Person me(bridge, "Admin");
  const auto base = [&](const std::string& name) {
    const std::string team = id_text(me.data("POST", "/team/new", {{"name", name}, {"description", "ice"}})["id"]);
    const std::string kb =
        id_text(me.data("POST", "/knowledge_base/new", {{"team_id", team}, {"name", "Papers"}})["id"]);
    return std::pair{team, kb};
  };
  const auto [team, kb] = base("glaciology");
  const std::string text = paste(me, team, kb, "Field notes", "Field notes from the terminal moraine. " + kSentence);
  expect_found_first(me, "moraine samples frozen coring", text, kSentence);
  // The rest of a desktop in use: another person, a note on the text, a chat.
  const auto insert = [&](const std::string& query) {
    EXPECT_TRUE(sql_value(home, "velmora", query).has_value()) << query;
  };
  const std::string admin = sql_value(home, "velmora", "SELECT id FROM users WHERE name = 'Admin'").value_or("0");
  insert("INSERT INTO users (name) VALUES ('ben') RETURNING id");
  const json notes = me.data(
      "GET", "/note/collection/info?source_id=" + text + "&note_type=document&ensure_exits=true&team_id=" + team);
  const json note = me.data("POST", "/note/new",
                            {{"team_id", team},
                             {"content", "Frozen quickly, as the protocol asks."},
                             {"tags", json::array()},
                             {"parent_id", field(notes, "id")},
                             {"color", "red"}});
  ASSERT_FALSE(field(note, "id").empty()) << note.dump();
  const std::string chat = sql_value(home, "velmora",
                                     "INSERT INTO chat_sessions (team_id, title, created_by_user_id) VALUES (" + team +
                                         ", 'questions', " + admin + ") RETURNING id")
                               .value_or("0");
  insert("INSERT INTO chat_messages (session_id, sender_type, content, created_by_user_id) VALUES (" + chat +
         ", 'human', 'when were they frozen?', " + admin + ") RETURNING id");
  const std::string used = counts(home);

  // A database step that fails (an object of the user's own that a table's removal
  // would break) leaves the rows and the points as they were.
  insert("CREATE VIEW kept_titles AS SELECT title FROM knowledge_documents; SELECT 1");
  for (const char* command : {"refresh_all_data", "refresh_database"}) {
    SCOPED_TRACE(command);
    const json refused = bridge.invoke(command);
    EXPECT_FALSE(succeeded(refused)) << refused.dump();
    EXPECT_EQ(counts(home), used);
    expect_found_first(me, "moraine samples frozen coring", text, kSentence);
  }
  insert("DROP VIEW kept_titles; SELECT 1");

  const json reset = bridge.invoke("refresh_all_data");
  ASSERT_TRUE(succeeded(reset)) << reset.dump() << "\n" << run.output();
  EXPECT_EQ(counts(home), fresh);
  const json after = me.call("POST", "/knowledge_document/search",
                             {{"q", "moraine samples frozen coring"}, {"return_type", "chunk"}});
  EXPECT_EQ(after.dump().find(kSentence), std::string::npos) << after.dump();

  // The reset desktop takes new work as a fresh one does.
  const auto [new_team, new_kb] = base("glaciology");
  const std::string later = paste(me, new_team, new_kb, "Second survey", "Notes of the second survey. " + kLaterSentence);
  expect_found_first(me, "second survey forty cairns ridge", later, kLaterSentence);
  const json again = me.data("POST", "/knowledge_document/search",
                             {{"q", "moraine samples frozen coring"}, {"return_type", "chunk"}});
  EXPECT_EQ(again.dump().find(kSentence), std::string::npos) << again.dump();
}

TEST(Refresh, APaperThatFailedOnTheVectorSizeIsAddedAgainOnceTheSizeIsRight) {
  Home home;
  test_support::ModelFake models;
  rerank_by_query_words(models);
  const auto settings_with_size = [&](std::size_t size) {
    auto settings = model_server_settings(models);
    for (auto& [name, value] : settings)
      if (name == "VECTOR_SIZE") value = std::to_string(size);
    return settings;
  };
  const std::string paper = read_file(kSource + "/app/tests/road/data/first_paper.pdf");
  const std::string sentence =
      "Each spring the meltwater pulse reached the gauging station about nine hours after the warmest hour of the day.";
  std::string team, kb, document;
  {
    ProgramRun wrong(home, settings_with_size(models.embedding_dim() + 1));
    ASSERT_TRUE(ready_with_workers(wrong));
    const PageBridge bridge(wrong.page_url());
    const Person me(bridge, "Admin");
    team = id_text(me.data("POST", "/team/new", {{"name", "glaciology"}, {"description", "ice"}})["id"]);
    kb = id_text(me.data("POST", "/knowledge_base/new", {{"team_id", team}, {"name", "Papers"}})["id"]);
    document = field(me.data("POST", "/knowledge_documents/upload/local", file_upload(team, kb, "paper.pdf", paper)),
                     "id");
    const auto seen = follow(me, document);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "failed");
    EXPECT_NE(field(me.data("GET", "/knowledge_documents/info/" + document), "status_message").find("VECTOR_SIZE"),
              std::string::npos);
    wrong.signal(SIGTERM);
    ASSERT_EQ(wrong.wait_exit(), std::optional<int>(0)) << wrong.output();
  }
  ProgramRun right(home, settings_with_size(models.embedding_dim()));
  ASSERT_TRUE(ready_with_workers(right));
  const PageBridge bridge(right.page_url());
  const Person me(bridge, "Admin");
  ASSERT_TRUE(succeeded(bridge.invoke_until_ok("refresh_qdrant_data")));
  const json again = me.data("POST", "/knowledge_documents/upload/local", file_upload(team, kb, "paper.pdf", paper));
  EXPECT_EQ(field(again, "id"), document);  // the same document, parsed again
  EXPECT_EQ(field(again, "status"), "pending");
  EXPECT_TRUE(moved_to_completed(follow(me, document))) << right.output();
  expect_found_first(me, "meltwater pulse gauging station", document, sentence);
}

// The README's recipe for a completed paper: after the vector data is removed the paper
// is no longer found; added again, it is parsed and indexed again under its id and found.
TEST(Refresh, ACompletedPaperAddedAgainAfterTheVectorDataWasRemovedIsFoundAgain) {
  Desktop desktop;
  auto& [home, models, run] = desktop;
  ASSERT_TRUE(ready_with_workers(run));
  const PageBridge bridge(run.page_url());
  const Person me(bridge, "Admin");
  const std::string paper = read_file(kSource + "/app/tests/road/data/first_paper.pdf");
  const std::string query = "meltwater pulse gauging station";
  const std::string sentence =
      "Each spring the meltwater pulse reached the gauging station about nine hours after the warmest hour of the day.";
  const std::string team =
      id_text(me.data("POST", "/team/new", {{"name", "glaciology"}, {"description", "ice"}})["id"]);
  const std::string kb = id_text(me.data("POST", "/knowledge_base/new", {{"team_id", team}, {"name", "Papers"}})["id"]);
  const std::string document =
      field(me.data("POST", "/knowledge_documents/upload/local", file_upload(team, kb, "paper.pdf", paper)), "id");
  ASSERT_TRUE(moved_to_completed(follow(me, document))) << run.output();
  expect_found_first(me, query, document, sentence);

  ASSERT_TRUE(succeeded(bridge.invoke("refresh_qdrant_data")));
  const json gone = me.call("POST", "/knowledge_document/search", {{"q", query}, {"return_type", "chunk"}});
  EXPECT_EQ(gone.dump().find(sentence), std::string::npos) << gone.dump();

  const json again = me.data("POST", "/knowledge_documents/upload/local", file_upload(team, kb, "paper.pdf", paper));
  EXPECT_EQ(field(again, "id"), document);
  EXPECT_EQ(field(again, "status"), "pending");
  EXPECT_TRUE(moved_to_completed(follow(me, document))) << run.output();
  expect_found_first(me, query, document, sentence);
}
