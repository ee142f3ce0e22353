/*
 * Pins down the JSON and debug forms of plans and tasks, and the builder's defaults. Plans are
 * read from text through read_dag, which also exercises the task reader beneath it, and are
 * compared with hand-built records or exact strings. Error texts are matched in full, so rewording
 * a message in the readers breaks a row here. The tests share no state.
 */
#include <gtest/gtest.h>

#include "protocol/agent/dag.hpp"

using protocol::agent::dag::Dag;
using protocol::agent::dag::read_dag;
using protocol::agent::task::read_task;
using protocol::agent::task::Task;
using protocol::agent::task::TaskBuilder;
using protocol::agent::task::TaskFunction;

// ASSERT_TRUE guards the dereferences, since reading the value of a failed result is undefined;
// the streamed error tells why the read failed.
TEST(PlanRecords, ReadsPlans) {
  auto empty = read_dag(R"({"thought": "t", "tasks": []})");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, (Dag{"t", {}}));

  // Mixes the accepted shapes: unknown keys such as note and extra are ignored, the function comes
  // as a string or a one-key object, and the third task is an array whose elements match the
  // fields by position.
  auto plan = read_dag(R"({"note": 1, "thought": "why", "tasks": [
      {"id": 1, "task": "find papers", "function": "search", "dep": []},
      {"id": 2, "task": "sum", "function": {"agent": "writer"}, "function_paras": {"k": [1, "x"]}, "dep": [1], "extra": true},
      [3, "check", {"searchVerify": null}, null, [1, 2]]]})");
  ASSERT_TRUE(plan) << plan.error();
  ASSERT_EQ(plan->tasks.size(), 3u);
  EXPECT_EQ(plan->tasks[0], (Task{1, "find papers", TaskFunction::search(), std::nullopt, {}}));
  EXPECT_EQ(plan->tasks[1].function, TaskFunction::make_agent("writer"));
  EXPECT_EQ(*plan->tasks[1].function_paras, nlohmann::json::parse(R"({"k": [1, "x"]})"));
  EXPECT_EQ(plan->tasks[2], (Task{3, "check", TaskFunction::search_verify(), std::nullopt, {1, 2}}));

  // The plan itself may be positional too: element 0 is the thought, element 1 the task list. The
  // negative id shows that ids are signed.
  auto pair = read_dag(R"(["t", [{"id": -7, "task": "q", "dep": []}]])");
  ASSERT_TRUE(pair) << pair.error();
  EXPECT_EQ(pair->tasks.at(0).id, -7);
}

// Each row pairs an input with the exact message expected. A fault inside a task surfaces from
// read_dag with the task reader's text alone, without its position in the list.
TEST(PlanRecords, ReadErrors) {
  // 9223372036854775808 is one above the largest i64, so it counts as an integer with an invalid
  // value, unlike 1.5, which is of the wrong type.
  const std::pair<const char*, const char*> rows[] = {
      {R"({"thought": "t"})", "missing field `tasks`"},
      {R"({"tasks": []})", "missing field `thought`"},
      {R"({"thought": "a", "thought": "b", "tasks": []})", "duplicate field `thought`"},
      {R"("plan")", "invalid type: string \"plan\", expected struct Dag"},
      {R"(["t"])", "invalid length 1, expected struct Dag with 2 elements"},
      {R"({"thought": 1, "tasks": []})", "invalid type: integer `1`, expected a string"},
      {R"({"thought": "t", "tasks": {}})", "invalid type: map, expected a sequence"},
      {R"({"thought": "t", "tasks": [{"task": "q", "dep": []}]})", "missing field `id`"},
      {R"({"thought": "t", "tasks": [{"id": 1, "id": 2, "task": "q", "dep": []}]})", "duplicate field `id`"},
      {R"({"thought": "t", "tasks": [{"id": 1.5, "task": "q", "dep": []}]})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"thought": "t", "tasks": [{"id": "1", "task": "q", "dep": []}]})",
       "invalid type: string \"1\", expected i64"},
      {R"({"thought": "t", "tasks": [{"id": 9223372036854775808, "task": "q", "dep": []}]})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"thought": "t", "tasks": [{"id": 1, "task": "q", "dep": ["a"]}]})",
       "invalid type: string \"a\", expected i64"},
      {R"({"thought": "t", "tasks": [{"id": 1, "task": "q", "function": "agent", "dep": []}]})",
       "invalid type: unit variant, expected newtype variant"},
      {R"({"thought": "t", "tasks": [{"id": 1, "task": "q", "function": "browse", "dep": []}]})",
       "unknown variant `browse`, expected one of `agent`, `search`, `llm`, `termination`, `searchVerify`"},
      {R"({"thought": "t", "tasks": [{"id": 1, "task": "q", "function": {"search": null, "llm": null}, "dep": []}]})",
       "invalid length 2, expected map with a single key"},
      {R"({"thought": "t", "tasks": [{"id": 1, "task": "q", "function": {"agent": 5}, "dep": []}]})",
       "invalid type: integer `5`, expected a string"},
      {R"({"thought": "t", "tasks": [{"id": 1, "task": "q", "function": 3, "dep": []}]})",
       "invalid type: integer `3`, expected variant identifier"},
      {R"({"thought": "t", "tasks": [{"id": 1, "task": "q", "function_paras": [1], "dep": []}]})",
       "invalid type: sequence, expected a map"},
      {R"({"thought": "t", "tasks": [[1, "q", null]]})", "invalid length 3, expected struct Task with 5 elements"},
  };
  for (const auto& [input, message] : rows) {
    auto dag = read_dag(input);
    ASSERT_FALSE(dag) << input;
    EXPECT_EQ(dag.error(), message) << input;
  }
  // For malformed JSON only the failure is checked, not the parser's wording.
  EXPECT_FALSE(read_dag("{not json"));
}

TEST(PlanRecords, WritesFieldsInOrderWithNulls) {
  // The keys come in reverse order to show that output order follows the writer and not the input.
  auto task = read_task(R"({"dep": [2], "task": "q", "id": 1})");
  ASSERT_TRUE(task);
  EXPECT_EQ(protocol::agent::task::to_json(*task).dump(),
            R"({"id":1,"task":"q","function":null,"function_paras":null,"dep":[2]})");
  Dag dag{"t",
          {Task{2, "a", TaskFunction::make_agent("x"), nlohmann::json{{"b", 1}}, {}},
           Task{3, "b", TaskFunction::llm(), std::nullopt, {2}}}};
  const auto text = protocol::agent::dag::to_json(dag).dump();
  EXPECT_EQ(text,
            R"({"thought":"t","tasks":[{"id":2,"task":"a","function":{"agent":"x"},"function_paras":{"b":1},"dep":[]},)"
            R"({"id":3,"task":"b","function":"llm","function_paras":null,"dep":[2]}]})");
  // Reading the output back gives an equal plan: the nulls written for unset options return as
  // unset.
  EXPECT_EQ(*read_dag(text), dag);
}

TEST(PlanRecords, DebugForms) {
  // The inner quotes of the thought come out escaped, and JSON parameters show the kind of their
  // values, as in String("v").
  Dag dag{"say \"hi\"", {Task{1, "q", TaskFunction::make_agent("w"), nlohmann::json{{"k", "v"}}, {1, 2}}}};
  EXPECT_EQ(protocol::agent::dag::debug_string(dag),
            R"(Dag { thought: "say \"hi\"", tasks: [Task { id: 1, task: "q", function: Some(Agent("w")), )"
            R"(function_paras: Some(Object {"k": String("v")}), dep: [1, 2] }] })");
  EXPECT_EQ(protocol::agent::task::debug_string(Task{}),
            R"(Task { id: -1, task: "", function: None, function_paras: None, dep: [] })");
}

TEST(PlanRecords, BuilderDefaults) {
  TaskBuilder builder;
  // The second task() call replaces the first, so "first" doesn't reach the result.
  builder.task("first").task("find").function(TaskFunction::search());
  auto built = builder.build();
  ASSERT_TRUE(built);
  EXPECT_EQ(*built, (Task{-1, "find", TaskFunction::search(), std::nullopt, {}}));
  EXPECT_EQ(*builder.build(), *built);  // the builder is left unchanged
}
