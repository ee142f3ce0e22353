// Document summaries: which documents a message names, when a message asks for a
// summary, how a long document is cut, and a summary turn over stored documents.
#include "arvelle/core/agents/summary.hpp"
#include "arvelle/core/agents/arvelle.hpp"
#include "harness.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/model_fake.hpp"
#include "utils/str.hpp"

namespace {

using namespace arvelle_test;
using test_support::ChatReply;

// Checks the parts of document summaries one by one, then together in a turn. The Summary tests
// call the helpers that map ordinals to document ids, recognise a summary request and shorten a
// text. The SummaryTurn fixture stores four documents once, and its turn() sends a message with
// document ids through the top-level agent. Its model fake echoes the last user message, so a
// summary's text tells which document was sent. The configuration is shared by the tests, so
// load_config comes before the helpers and a changed setting has to be put back.
TEST(Summary, OrdinalsPickTheDocuments) {
  load_config();
  const std::vector<std::int64_t> five = {11, 12, 13, 14, 15}, three = {11, 12, 13};
  struct Case {
    std::string message;
    std::vector<std::int64_t> docs, want;
  };
  // Positions count from 1 and the ids come out in message order. A repeat is dropped when it
  // directly follows its twin, so "1, 1, 2" gives {11, 12}, but "1, 2, 1" gives {11, 12, 11}. A
  // position past the end is skipped and the rest still count: "2nd, 4th" of three gives {12}.
  const Case cases[] = {
      {"summarize the 2nd, 4th", five, {12, 14}},
      {"summarize the 2nd, 4th", three, {12}},
      {"总结第二篇，第三篇", three, {12, 13}},
      {"总结第二篇和第三篇", three, {}},  // reads 23
      {"总结一下", three, {11}},
      {"总结最后一篇", three, {13}},
      {"总结倒数第二篇", three, {13}},
      {"summary 1, 1, 2", three, {11, 12}},
      {"summary 1, 2, 1", three, {11, 12, 11}},
      {"summarize these papers", three, {}},
      {"summary 99999999999999999999999, 2", three, {12}},  // past 64 bits: skipped
      {"summary 2", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(agents::get_doc_id_index(c.message, c.docs), c.want);
  }
  // The capture starts after the table, so the warning has to come from the single call below.
  test_support::LogCapture log;
  agents::get_doc_id_index("summarize the 2nd, 4th", three);
  EXPECT_TRUE(log.contains("[get_doc_id_index] Index 4 out of range [1, 3]"));
}

TEST(Summary, SummaryWordsAnywhereInAnyCase) {
  load_config();
  for (const char* yes : {"Summarize it", "SUMMARY please", "请总结", "resummarized", "summaryA"})
    EXPECT_TRUE(agents::is_summary_message(yes)) << yes;
  // The British spelling "summarise" does not contain either English word, so it is refused.
  for (const char* no : {"sum up", "summarise it", "compare them"}) EXPECT_FALSE(agents::is_summary_message(no)) << no;
  // Words are not the only way in: with the threshold below zero, a message without any summary
  // word is accepted too.
  conf::update_config([](conf::Config& c) { c.similarity_threshold = -0.1f; });
  EXPECT_TRUE(agents::is_summary_message("compare them"));
  // The setting outlives this test; left at -0.1 it would keep turning messages such as "compare
  // them" into summary requests.
  conf::update_config([](conf::Config& c) { c.similarity_threshold = 0.5f; });
}

TEST(Summary, LongTextsKeepTheirHeadAndTail) {
  load_config();
  const std::string text = "alpha beta gamma delta epsilon zeta eta theta iota kappa";
  const auto len = utils::str::calculate_length(text);
  EXPECT_EQ(agents::cut_head_and_tail(text, len), text);
  const auto cut = agents::cut_head_and_tail(text, len - 1);
  const auto n = text.size();
  // Half the limit goes to each end, scaled from length units to bytes, with integer division
  // throughout. The text has 56 bytes; if len were 11, the limit would be 10 and each end would
  // keep 5 * 56 / 11 = 25 bytes. The text is ASCII, so a byte offset cannot split a character.
  const auto keep = ((len - 1) / 2 * n) / len;
  EXPECT_EQ(cut, text.substr(0, keep) + "\n...\n" + text.substr(n - keep));
  // Half of 1 rounds down to 0, so both ends are empty and the separator is left.
  EXPECT_EQ(agents::cut_head_and_tail(text, 1), "\n...\n");
}

class SummaryTurn : public ::testing::Test {
 protected:
  // ON CONFLICT DO NOTHING lets the suite run again on a database that already holds these rows.
  // Document 104 has NULL content for the missing-text test.
  static void SetUpTestSuite() {
    load_config();
    auto& db = Database::shared().connection();
    auto w = db.execute(
        "INSERT INTO knowledge_base (id, team_id, name, created_by_user_id, hash) VALUES (5, 10, 'kb', 12, 'h') ON CONFLICT DO NOTHING;"
        "INSERT INTO knowledge_documents (id, knowledge_base_id, title, source_type, doc_type, splitter_name, created_by_user_id, content) VALUES "
        "(101, 5, 'one', 'file_upload', 'text', 's', 12, 'first document text'),"
        "(102, 5, 'two', 'file_upload', 'text', 's', 12, 'second document text'),"
        "(103, 5, 'three', 'file_upload', 'text', 's', 12, 'third document text'),"
        "(104, 5, 'empty', 'file_upload', 'text', 's', 12, NULL) ON CONFLICT DO NOTHING;");
    ASSERT_TRUE(w.has_value()) << w.error().display();
  }
  void SetUp() override {
    // The documents are inserted once per suite, so this clear must leave them in place.
    Database::shared().clear();
    conf::update_config([this](conf::Config& c) {
      c.llm_endpoint = fake_.base_url();
      c.llm_prompt_max_token = 4000;
    });
    fake_.on_chat(
        [](const test_support::ChatCall& call) { return ChatReply::text("summary of: " + call.last_user_message()); });
  }

  std::vector<Event> turn(const std::string& message, std::vector<std::int64_t> docs) {
    ArvelleParam param;
    param.original_message = ArvelleMsg{ArvelleMsg::LongDoc{message, std::move(docs)}};
    AgentCtxParams p = params(Database::kSession, 12);
    p.agent = param;
    p.stream = false;
    auto top = std::make_unique<agents::Arvelle>(agents::Arvelle::with_params(param));
    EXPECT_EQ(top->sub_agent()->name(), "summary_planner");
    // The context takes the agent's run id, so it has to be built before `top` is moved into
    // run_turn.
    auto [ctx, rx] = AgentContext::with_params(p, top->run_id(), Database::shared().connection(), std::nullopt);
    std::vector<Event> events;
    events = run_turn(std::move(ctx), rx, std::move(top)).events;
    return events;
  }

  test_support::ModelFake fake_;
};

TEST_F(SummaryTurn, NamedDocumentsAreSummarisedOneAgentEach) {
  auto events = turn("总结第二篇，第三篇", {101, 102, 103});
  std::vector<std::string> summaries;
  for (const auto& e : events) {
    EXPECT_NE(e.name, "Summary");  // the tool reports nothing itself
    if (e.name == "summary_agent" && e.event == EventType::OnAgentEnd)
      summaries.push_back(e.data.content.get<std::string>());
  }
  // Sorting makes the comparison independent of the order in which the two agents finish.
  std::sort(summaries.begin(), summaries.end());
  EXPECT_EQ(summaries,
            (std::vector<std::string>{"summary of: second document text", "summary of: third document text"}));
  for (const auto& r : fake_.requests_to("chat/completions"))
    EXPECT_EQ(nlohmann::json::parse(r.body)["messages"][0]["content"], agents::kSummaryPrompt);
}

TEST_F(SummaryTurn, MissingTextIsAnErrorAndAnUnknownDocumentNothing) {
  fake_.http().clear_requests();
  test_support::LogCapture log;
  // Document 104 exists without text and 999 has no row. The first accounts for the single logged
  // error, the second for the null result.
  turn("summary 1, 2", {104, 999});
  EXPECT_TRUE(fake_.requests_to("chat/completions").empty());  // no agent ran
  EXPECT_EQ(log.count_prefix("Error running task: Agent Error: "), 1u);
  EXPECT_TRUE(log.contains("agent return result null"));
}

}  // namespace
