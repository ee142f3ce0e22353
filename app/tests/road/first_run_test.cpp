// A new user's first run, as the README's first-run section has it: the program as built
// from source, with nothing but the settings of the user's own OpenAI-compatible server
// (here the loopback model fake): the one-person desktop mode, no BM42 model and no
// layout model. A pasted text and a two-page paper written with LaTeX reach completed,
// a search finds a sentence of each, and a chat question about the paper is answered
// from it. Then the user installs BM42: the collection made with BM25 stays BM25, what
// was found is still found, and a new text goes in as BM25 too.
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

const std::string kPaperSentence =
    "Each spring the meltwater pulse reached the gauging station about nine hours after the warmest hour of the day.";
const std::string kTextSentence = "The moraine samples were frozen within an hour of coring.";
const std::string kBm25Warning = "bm42/bm42.onnx is missing: sparse vectors are made with BM25 instead.";

std::string first_paper() { return read_file(kSource + "/app/tests/road/data/first_paper.pdf"); }

}  // namespace

TEST(FirstRun, APastedTextAndAPaperAreFoundAndAnsweredWithTheUsersOwnModelServer) {
  Home home;
  test_support::ModelFake models;
  plan_search_and_quote(models, "meltwater pulse gauging station");
  rerank_by_query_words(models);
  ProgramRun run(home, model_server_settings(models));
  ASSERT_TRUE(run.wait_for("Velmora is ready", 120s)) << run.output();
  ASSERT_TRUE(run.wait_for("Database monitor thread started", 60s)) << run.output();
  EXPECT_EQ(occurrences(run.output(), kBm25Warning), 1u) << run.output();
  const PageBridge bridge(run.page_url());

  // The desktop's one person needs no sign-in.
  const Person me(bridge, "Admin");
  const std::string team =
      id_text(me.data("POST", "/team/new", {{"name", "glaciology"}, {"description", "ice"}})["id"]);
  const std::string kb = id_text(me.data("POST", "/knowledge_base/new", {{"team_id", team}, {"name", "Papers"}})["id"]);
  ASSERT_NE(team, "null");
  ASSERT_NE(kb, "null");

  const std::string text_id =
      paste(me, team, kb, "Field notes", "Field notes from the terminal moraine. " + kTextSentence);
  const json pdf =
      me.data("POST", "/knowledge_documents/upload/local", file_upload(team, kb, "first_paper.pdf", first_paper()));
  const std::string pdf_id = field(pdf, "id");
  ASSERT_FALSE(pdf_id.empty()) << pdf.dump();
  EXPECT_TRUE(moved_to_completed(follow(me, pdf_id))) << run.output();
  EXPECT_EQ(collection_sparse_model(home), "bm25");

  expect_found_first(me, "meltwater pulse gauging station warmest hour", pdf_id, kPaperSentence);
  expect_found_first(me, "moraine samples frozen coring", text_id, kTextSentence);

  // A chat question about the paper, answered from its passage.
  const ChannelListener channels(run.page_url());
  const json turn = {
      {"team_id", team},   {"message", "When did the meltwater pulse reach the gauging station in spring?"},
      {"stream", true},    {"intention", "knowledge_qa"},
      {"search_kb", true}, {"knowledge_base_ids", {kb}}};
  EXPECT_TRUE(me.stream("/v1/chat/completions", turn, "turn").value("ok", false));
  test_support::wait_until([&] { return turn_ended(turn_events(channels, "turn")); }, std::chrono::seconds(60));
  const auto events = turn_events(channels, "turn");
  ASSERT_TRUE(turn_ended(events)) << json(events).dump();
  EXPECT_NE(answer_of(events).find(kPaperSentence), std::string::npos) << answer_of(events);
  EXPECT_EQ(field(quoted_record(events), "id"), pdf_id) << json(events).dump();

  // The user installs BM42 and starts again: the collection keeps BM25 for what it holds,
  // its queries and the points of a new text.
  run.signal(SIGTERM);
  ASSERT_EQ(run.wait_exit(), std::optional<int>(0)) << run.output();
  auto settings = model_server_settings(models);
  settings.push_back(bm42_standin());
  ProgramRun again(home, settings);
  ASSERT_TRUE(again.wait_for("Velmora is ready", 120s)) << again.output();
  ASSERT_TRUE(again.wait_for("Database monitor thread started", 60s)) << again.output();
  EXPECT_EQ(again.output().find("BM25 instead"), std::string::npos) << again.output();
  const PageBridge bridge_again(again.page_url());
  const Person me_again(bridge_again, "Admin");
  const std::string later_id = paste(me_again, team, kb, "Stake readings",
                                     "Stake readings: the lower tongue lost six centimetres of ice a day in July.");
  EXPECT_EQ(collection_sparse_model(home), "bm25");
  expect_found_first(me_again, "meltwater pulse gauging station warmest hour", pdf_id, kPaperSentence);
  expect_found_first(me_again, "moraine samples frozen coring", text_id, kTextSentence);
  expect_found_first(me_again, "stake readings lower tongue centimetres", later_id,
                     "six centimetres of ice a day in July");
  again.signal(SIGTERM);
  EXPECT_EQ(again.wait_exit(), std::optional<int>(0)) << again.output();
}
