// Search steps in real turns: documents indexed by the chunk writer into the real vector
// server and database of the search world, the chat, embedding and rerank fake, the
// planner answering with a "search" step and an "llm" step that waits for it; and a stop
// while the step waits on the embedding model.
#include <set>

#include "arvelle/core/agents/arvelle.hpp"
#include "arvelle/core/agents/planner_agent.hpp"
#include "arvelle/tasks/tools/search/params.hpp"
#include "arvelle/tasks/tools/search/tool.hpp"
#include "harness.hpp"
#include "pipeline_job/task/chunk/document.hpp"
#include "test_support/log_capture.hpp"
#include "world.hpp"

namespace {

using namespace arvelle_test;
using seaorm_db::entities::DocumentPurpose;
using search::testing::World;
using test_support::ChatReply;

constexpr std::int64_t kSession = 7001;

// Chunk texts of the indexed documents: 1001 and 1002 of team A, 2001 of team B.
std::vector<std::string> texts_of(std::int64_t doc) {
  const std::string tag = "d" + std::to_string(doc);
  return {"protein folding kinetics " + tag + " first part.", "protein folding energy " + tag + " second part."};
}

class SearchStep : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto& world = World::get();
    (void)world;
    // Through the chunk writer: points in the vector server, chunk rows naming them.
    for (const auto& d : search::testing::kDocs) {
      if (d.id != 1001 && d.id != 1002 && d.id != 2001) continue;
      pipeline_job::task::Identity who{d.user, d.team, d.kb, d.id};
      std::vector<chunk_splitter::pdf_chunker::PdfChunk> chunks;
      for (const auto& t : texts_of(d.id)) chunks.push_back({{t}, t, {}});
      const std::string title = "t";
      const std::vector<std::string> purposes = {"knowledge_qa"};
      auto ids = search::testing::run(pipeline_job::task::chunk::document::operation_vector(
          search::testing::kCollection, who, chunks, title, purposes, pipeline_job::task::DocumentParseType::Create));
      ASSERT_TRUE(ids) << ids.error().text;
      auto rows = pipeline_job::task::chunk::document::operation_psql_chunks(
          *ids, search::testing::kCollection, chunks, pipeline_job::task::DocumentParseType::Create, who);
      ASSERT_TRUE(rows) << rows.error().text;
    }
    // A note of team A: its point carries the note id and chunk index 0 (note_chunk row 70).
    world.add_points({9001, 100, 10, 2}, {"protein folding note d9001 remark."}, {"note"});
    auto s = world.db().execute(
        "INSERT INTO chat_sessions (id, team_id, title, created_by_user_id) VALUES (7001, 10, 't', 2)");
    ASSERT_TRUE(s) << s.error().display();
  }

  void SetUp() override {
    World::get().fake.on_rerank(test_support::ModelFake::word_overlap);
    World::get().fake.http().clear_requests();
    conf::update_config([](conf::Config& c) {
      c.llm_endpoint = World::get().fake.base_url();
      c.reranker_threshold = 0.0f;
      c.dag_max_depth = 5;
      c.llm_prompt_max_token = 4000;
    });
    World::get().fake.on_chat([this](const test_support::ChatCall& call) {
      const auto system = call.body["messages"][0]["content"].get<std::string>();
      if (system == agents::kPlannerPrompt) return ChatReply::text(plan_);
      return ChatReply::streamed({"see ", "[1]"});
    });
  }

  std::vector<Event> turn(const AgentCtxParams& p) { return top_level_turn(p, World::get().db()); }

  static AgentCtxParams kb_turn(std::int64_t user) {
    AgentCtxParams p;
    p.session_id = kSession;
    p.team_id = 10;
    p.user_id = user;
    p.kb_ids = {100, 200};  // another team's base named too
    p.team_ids = {20};
    p.agent.original_message = ArvelleMsg{std::string("protein folding")};
    p.agent.intention = DocumentPurpose::KnowledgeQa;
    p.agent.search_kb = true;
    p.agent.search_web = false;
    return p;
  }

  std::string plan_ =
      R"({"thought":"look it up","tasks":[)"
      R"({"id":1,"task":"find passages","dep":[],"function":"search","function_paras":{"core_words":["protein"],)"
      R"("query":"protein folding","rewrite_zh":[],"rewrite_en":["folding of proteins"],"chunk_offset":0,"chunk_num":10}},)"
      R"({"id":2,"task":"answer","dep":[1],"function":"llm","function_paras":{"llm_query":"<|original|>"}}]})";
};

const Event* find_event(const std::vector<Event>& events, const std::string& name, EventType type) {
  for (const auto& e : events)
    if (e.name == name && e.event == type) return &e;
  return nullptr;
}

TEST_F(SearchStep, KnowledgeBaseStepNumbersPassagesTheAnswerQuotes) {
  auto events = turn(kb_turn(2));
  const auto* end = find_event(events, "search", EventType::OnToolEnd);
  ASSERT_NE(end, nullptr);
  const auto& records = end->data.content["search_kb"];
  ASSERT_TRUE(records.is_array());
  ASSERT_FALSE(records.empty());

  // Every record names a passage number of this turn and a readable document's chunk row.
  const auto& db = World::get().db();
  std::set<std::uint64_t> numbers;
  bool note_seen = false;
  for (const auto& r : records) {
    SCOPED_TRACE(r.dump());
    numbers.insert(r["passage_id"].get<std::uint64_t>());
    EXPECT_EQ(r["id"], r["passage_id"]);
    const auto chunk = r["chunk_id"].get<std::int64_t>();
    if (chunk == 70) {
      note_seen = true;
      continue;
    }
    auto row = db.query("SELECT document_id FROM knowledge_chunks WHERE id = " + std::to_string(chunk));
    ASSERT_TRUE(row && row->rows() == 1);
    const std::string doc = row->cell(0, 0);
    EXPECT_TRUE(doc == "1001" || doc == "1002") << doc;
  }
  EXPECT_TRUE(note_seen);
  EXPECT_LT(*numbers.rbegin(), 10u);

  // The answering agent's request holds the passages, numbered from 1, and no other team's text.
  auto requests = World::get().fake.requests_to("chat/completions");
  ASSERT_EQ(requests.size(), 2u);
  const auto answer = nlohmann::json::parse(requests[1].body)["messages"].back()["content"].get<std::string>();
  EXPECT_NE(answer.find("<passage id=1>"), std::string::npos);
  EXPECT_NE(answer.find("protein folding kinetics d1001 first part."), std::string::npos);
  EXPECT_NE(answer.find("d9001"), std::string::npos);
  EXPECT_EQ(answer.find("d2001"), std::string::npos);
  EXPECT_NE(answer.find("<question>protein folding</question>"), std::string::npos);
}

TEST_F(SearchStep, ATurnWithoutAKnownUserFindsNothing) {
  test_support::LogCapture log;
  auto events = turn(kb_turn(424242));
  const auto* end = find_event(events, "search", EventType::OnToolEnd);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end->data.content, nlohmann::json::parse(R"({"search_kb":[]})"));
  EXPECT_TRUE(log.count_prefix("no user to search the knowledge bases for") == 1);
}

TEST_F(SearchStep, WebAndKnowledgeBaseOffGiveNullAndStillAnswerFromPassages) {
  test_support::LogCapture log;
  auto p = kb_turn(2);
  p.agent.search_kb = false;
  auto events = turn(p);
  const auto* end = find_event(events, "search", EventType::OnToolEnd);
  ASSERT_NE(end, nullptr);
  EXPECT_TRUE(end->data.content.is_null());
  EXPECT_TRUE(log.count_prefix("No search method enabled for task ") == 1);
  auto requests = World::get().fake.requests_to("chat/completions");
  ASSERT_EQ(requests.size(), 2u);
  const auto answer = nlohmann::json::parse(requests[1].body)["messages"].back()["content"].get<std::string>();
  EXPECT_NE(answer.find("<passages>\n\n</passages>"), std::string::npos);
}

// A held outside call of the search step that never answers (its client's own time-out
// is far longer): the stop ends it, the answering step never starts, and no part of the
// search keeps running after the turn (the turn's event loop ends only once all its work
// has). The vector store's stand-in accepts the connection and never answers a byte.
TEST_F(SearchStep, AStopDuringAnOutsideCallOfTheSearchEndsTheTurnThere) {
  test_support::FakeHttpServer silent;
  silent.hold_connections();
  const std::string vector_url = conf::config()->qdrant_url;
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<bool()> held;  // the hung call has been sent
    const char* ran_out;         // the log line of the call giving up by itself (none: "")
  };
  const Case cases[] = {
      {"embedding", [] { World::get().fake.inject("embeddings", {hung_answer()}); },
       [] { return !World::get().fake.requests_to("embeddings").empty(); }, ""},
      {"vector store", [&] { conf::update_config([&](conf::Config& c) { c.qdrant_url = silent.base_url(); }); },
       [&] { return silent.connections_accepted() > 0; }, "vector server "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World::get().fake.http().clear_requests();
    c.arrange();
    test_support::LogCapture log;
    auto stopped = stopped_turn(kb_turn(2), World::get().db(), c.held);
    conf::update_config([&](conf::Config& cfg) { cfg.qdrant_url = vector_url; });
    expect_stopped(stopped, log);
    // The stop ended the call, not its own time-out (the event loop it blocked would
    // have let the stop through only then).
    if (*c.ran_out) EXPECT_EQ(log.count_prefix(c.ran_out), 0u);
    EXPECT_EQ(World::get().fake.requests_to("chat/completions").size(), 1u);  // the planner's only
    EXPECT_EQ(find_event(stopped.turn.events, "search", EventType::OnToolEnd), nullptr);
  }
}

TEST(SearchParam, ReadingTable) {
  struct Case {
    const char* json;
    const char* error;  // nullptr: reads
  };
  const Case cases[] = {
      {R"({"core_words":[],"query":"a","rewrite_zh":["a","b"],"rewrite_en":["c","b"],"chunk_offset":0,"chunk_num":5,"x":1})",
       nullptr},
      {R"([["w"],"q",[],[],0,10])", nullptr},
      {R"({"core_words":[],"query":"a","rewrite_zh":[],"rewrite_en":[],"chunk_offset":0})",
       "missing field `chunk_num`"},
      {R"({"query":"a"})", "missing field `core_words`"},
      {R"({"core_words":[],"query":"a","rewrite_zh":[],"rewrite_en":[],"chunk_offset":0,"chunk_num":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"core_words":[],"query":"a","rewrite_zh":[],"rewrite_en":[],"chunk_offset":0,"chunk_num":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"core_words":"w","query":"a","rewrite_zh":[],"rewrite_en":[],"chunk_offset":0,"chunk_num":1})",
       R"(core_words: invalid type: string "w", expected a sequence)"},
      {R"(["w","q"])", "invalid length 2, expected struct SearchParam with 6 elements"},
      {R"("text")", R"(invalid type: string "text", expected struct SearchParam)"},
      {R"({"core_words":[],"query":"a","rewrite_zh":[5],"rewrite_en":[],"chunk_offset":0,"chunk_num":1})",
       "rewrite_zh[0]: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto p = tasks::SearchParam::read(nlohmann::json::parse(c.json));
    if (!c.error) {
      EXPECT_TRUE(p) << p.error();
    } else {
      ASSERT_FALSE(p);
      EXPECT_EQ(p.error(), c.error);
    }
  }
  auto p = tasks::SearchParam::read(nlohmann::json::parse(cases[0].json));
  EXPECT_EQ(p->queries(), (std::vector<std::string>{"a", "b", "c"}));
  auto array = tasks::SearchParam::read(nlohmann::json::parse(cases[1].json));
  EXPECT_EQ(array->core_words, std::vector<std::string>{"w"});
  EXPECT_EQ(array->chunk_num, 10u);
}

TEST(ChunkPassage, ScoresInPlainDecimals) {
  struct Case {
    float score;
    const char* text;
  };
  for (const Case& c : {Case{1e-4f, "0.0001"}, Case{1.0f, "1"}, Case{0.75f, "0.75"}, Case{2.5e-6f, "0.0000025"}}) {
    search::utils::EnrichedResult hit{
        search::utils::EnrichedResult::Hit{7, 3, "t", std::nullopt, std::nullopt, c.score}};
    auto doc = arvelle::tasks::to_passage(std::move(hit));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->metadata.at("score"), c.text) << c.score;
    EXPECT_EQ(doc->metadata.size(), 3u);
  }
}

}  // namespace
