// Query understanding against the chat fake: fences, unreadable answers and duplicate
// keys (fallback plan), the empty query, synonyms; the exact query lists afterwards.
#include <gtest/gtest.h>

#include "search/query_understanding.hpp"
#include "search/search.hpp"
#include "world.hpp"

namespace search {
namespace {

using nlohmann::ordered_json;
using testing::World;

// The form a known term takes after annotation: the term, then its synonyms in parentheses,
// separated by slashes. It replaces the term in place, so `GNN drugs` becomes this text followed
// by ` drugs`.
const char* kAnnotatedGnn = "GNN(graph network/graph neural network)";

// Builds the plan expected when the model's answer cannot be read. `cleaned` is that answer
// without its fences, not the user's query. The members must be written in this order, because
// plans are compared as dumped text and ordered_json keeps the order of insertion.
ordered_json fallback_plan(const std::string& cleaned) {
  return {{"thought", "User asks about '" + cleaned + "', need to search for accurate answers."},
          {"tasks",
           {{{"id", -1},
             {"task", "Search for information about '" + cleaned + "'"},
             {"function", {{"agent", "search"}}},
             {"function_paras", {{"query", cleaned}}},
             {"dep", ordered_json::array()}}}}};
}

TEST(QueryUnderstanding, PlansFoldIntoTheSearchExactly) {
  // Mixes in things the reader must tolerate. The numbers among the rewrites and core words are
  // skipped in the search lists but stay in the plan; `extra` is dropped; the missing
  // function_paras of task 2 comes out as null; the parameters come out sorted by name.
  const std::string rich_plan =
      R"({"thought":"t","tasks":[{"id":1,"task":"find","function":"search","function_paras":{"query":"graph network toxicity","rewrite_en":["GNN toxicity",3],"core_words":["toxicity",5,"GNN"],"note":1},"dep":[]},{"id":2,"task":"stop","function":null,"dep":[1],"extra":true}]})";
  // The tasks ask for b, a and b. The expected queries are q, a, b: the user's own first, the rest
  // sorted without repeats. The keywords keep task order and the repeat.
  const std::string three_queries =
      R"({"thought":"t","tasks":[{"id":1,"task":"a","function_paras":{"query":"b"},"dep":[]},{"id":2,"task":"b","function_paras":{"query":"a"},"dep":[]},{"id":3,"task":"c","function":"llm","function_paras":{"query":"b"},"dep":[]}]})";
  // Only the lower-case tag is removed with its fence. Here the backticks go but `JSON` stays in
  // front, so the text does not parse and the fallback plan searches for it.
  const std::string upper_fenced = "```JSON\n{\"thought\":\"x\",\"tasks\":[]}\n```";
  const std::string upper_cleaned = "JSON\n{\"thought\":\"x\",\"tasks\":[]}\n";
  // A repeated member makes the answer unreadable as a whole; neither of the two values is chosen.
  const std::string duplicate_keys = R"({"thought":"a","thought":"b","tasks":[]})";
  struct Case {
    const char* name;
    std::string query;
    std::optional<std::string> answer;  // none: the model must not be asked
    std::vector<std::string> queries, keywords, core_words;
    ordered_json dag;
  };
  const std::vector<Case> cases = {
      {"json fence, synonyms, rewrites, skipped non-strings",
       "GNN drugs",
       "```json\n" + rich_plan + "\n```",
       {std::string(kAnnotatedGnn) + " drugs", std::string(kAnnotatedGnn) + " toxicity", "graph network toxicity"},
       {"graph", "network", "toxicity", "GNN", "graph network", "graph neural network"},
       {"toxicity", "GNN"},
       ordered_json::parse(
           R"({"thought":"t","tasks":[{"id":1,"task":"find","function":"search","function_paras":{"core_words":["toxicity",5,"GNN"],"note":1,"query":"graph network toxicity","rewrite_en":["GNN toxicity",3]},"dep":[]},{"id":2,"task":"stop","function":null,"function_paras":null,"dep":[1]}]})")},
      {"bare fence, sorted and deduplicated",
       "q",
       "```\n" + three_queries + "\n```",
       {"q", "a", "b"},
       {"b", "a", "b"},
       {},
       ordered_json::parse(
           R"({"thought":"t","tasks":[{"id":1,"task":"a","function":null,"function_paras":{"query":"b"},"dep":[]},{"id":2,"task":"b","function":null,"function_paras":{"query":"a"},"dep":[]},{"id":3,"task":"c","function":"llm","function_paras":{"query":"b"},"dep":[]}]})")},
      {"closing fence only",
       "q",
       R"x({"thought":"t","tasks":[]}```)x",
       {"q"},
       {},
       {},
       ordered_json::parse(R"({"thought":"t","tasks":[]})")},
      {"upper-case fence: unreadable",
       "q",
       upper_fenced,
       {"q", upper_cleaned},
       {"JSON", R"({"thought":"x","tasks":[]})"},
       {},
       fallback_plan(upper_cleaned)},
      {"duplicate keys: unreadable",
       "q",
       duplicate_keys,
       {"q", duplicate_keys},
       {R"({"thought":"a","thought":"b","tasks":[]})"},
       {},
       fallback_plan(duplicate_keys)},
      {"empty answer", "q", "", {"q", ""}, {}, {}, fallback_plan("")},
      {"empty query",
       "  \t",
       std::nullopt,
       {"  \t"},
       {},
       {},
       ordered_json::parse(
           R"({"thought":"Empty query","tasks":[{"id":-1,"task":"Empty query","function":"termination","function_paras":null,"dep":[]}]})")},
  };
  auto& fake = World::get().fake;
  for (const auto& c : cases) {
    // The fake is shared by the tests through World, so earlier requests have to go before the
    // count at the end of the loop means anything.
    fake.http().clear_requests();
    // A reply is queued even for the case that must not ask, so an unwanted call would be answered
    // and then show up in the request count.
    fake.chat_replies({test_support::ChatReply::text(c.answer.value_or("never asked"))});
    auto s = testing::run(process_query_understanding_with_synonyms(*SearchBuilder().original_query(c.query).build()));
    ASSERT_TRUE(s) << c.name << ": " << s.error().message;
    EXPECT_EQ(s->queries, c.queries) << c.name;
    EXPECT_EQ(s->keywords, c.keywords) << c.name;
    EXPECT_EQ(s->core_words, c.core_words) << c.name;
    ASSERT_TRUE(s->get_dag()) << c.name;
    EXPECT_EQ(protocol::agent::dag::to_json(*s->get_dag()).dump(), c.dag.dump()) << c.name;
    // Asking twice must give equal plans, so reading the plan neither uses it up nor changes it.
    EXPECT_EQ(s->get_dag(), s->get_dag());
    // An empty answer is still an answer and counts as one call; only nullopt, the blank query,
    // expects none.
    EXPECT_EQ(fake.requests_to("chat/completions").size(), c.answer ? 1u : 0u) << c.name;
  }
}

TEST(QueryUnderstanding, AsksWithTheFixedSystemPromptAndTheSearchMarker) {
  auto& fake = World::get().fake;
  fake.http().clear_requests();
  fake.chat_replies({test_support::ChatReply::text(R"({"thought":"t","tasks":[]})")});
  auto s = testing::run(process_query_understanding_with_synonyms(*SearchBuilder().original_query("GNN").build()));
  ASSERT_TRUE(s) << s.error().message;
  auto calls = fake.requests_to("chat/completions");
  ASSERT_EQ(calls.size(), 1u);
  const auto body = nlohmann::json::parse(calls[0].body);
  // The prompt constant is pasted between JSON quotes and then parsed, so it must be valid there:
  // a bare quote or line break in it would make the parse throw. The user message is the annotated
  // query with the marker attached directly.
  EXPECT_EQ(
      body["messages"],
      nlohmann::json::parse(std::string(R"([{"role":"system","content":")") + query_understanding::kSystemPrompt +
                            R"("},{"role":"user","content":"GNN(graph network/graph neural network)<|search|>"}])"));
  EXPECT_EQ(body["model"], "planner");
  EXPECT_EQ(s->original_query, kAnnotatedGnn);

  // A failed request is treated differently from an unreadable answer: it ends in an error, with
  // no fallback plan.
  fake.chat_replies({test_support::ChatReply::status(500, R"({"error":"down"})")});
  auto failed = testing::run(process_query_understanding_with_synonyms(*SearchBuilder().original_query("q").build()));
  EXPECT_FALSE(failed);
}

}  // namespace
}  // namespace search
