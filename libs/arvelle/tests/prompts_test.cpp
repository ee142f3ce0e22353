// The built-in texts the model reads, byte for byte. The turn tests check that each
// agent's request carries its text as the system message.
#include <gtest/gtest.h>

#include "arvelle/core/agents/llm_agent.hpp"
#include "arvelle/core/agents/planner_agent.hpp"
#include "arvelle/core/agents/search_planner.hpp"
#include "arvelle/core/agents/search_verify.hpp"
#include "arvelle/core/agents/summary.hpp"
#include "arvelle/core/agents/verify_agent.hpp"

namespace {

using namespace arvelle::agents;

TEST(Prompts, FixedTextsTable) {
  // Both texts are held as std::string, so they are compared by content and not by the address of
  // a character array.
  struct Row {
    const char* name;
    std::string actual;
    std::string expected;
  };
  const Row rows[] = {
      {"identity", kIdentityPrompt, "你是Orvanel开发的人工智能助手 ArdoModel。"},
      {"planner", kPlannerPrompt, "你是 ArdoModel。你可以调用 search 和 llm 能力，并进行任务规划。"},
      {"search planner", kSearchPlannerPrompt,
       "You are ArdoModel, an analytical assistant created by Orvanel. Your task is to analyze the user's query, break "
       "it down into key components, and generate specific, actionable search queries and verification criteria."},
      {"search verify", kSearchVerifyPrompt,
       "You are ArdoModel, a content validation expert created by Orvanel. Your task is to evaluate whether the search "
       "results meet the given verification criteria."},
      {"search verify suffix", kSearchVerifySuffix, "\n</content>"},
      {"summary", kSummaryPrompt, "总结下面的文本"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports every text that differs, each
  // with its row name.
  for (const auto& r : rows) EXPECT_EQ(r.actual, r.expected) << r.name;
  // Sizes are in bytes. They catch a change made to the prompt and its expected copy alike, which
  // the table would let through.
  EXPECT_EQ(std::string(kSearchPlannerPrompt).size(), 215u);
  EXPECT_EQ(std::string(kSearchVerifyPrompt).size(), 156u);
}

TEST(Prompts, VerificationPromptHoldsItsQuotedPieces) {
  const std::string prompt = kVerificationPrompt;
  // `rfind` with position 0 can match only at the very start, so a result of 0 means the prompt
  // begins with this sentence.
  EXPECT_EQ(prompt.rfind("You are a professional content verification expert responsible for evaluating whether the "
                         "searched materials match the user's specific requirements.",
                         0),
            0u);
  // Each search starts where the previous heading was found, so the headings must appear in this
  // order. The newlines around each one require it to stand on a line of its own.
  std::size_t at = 0;
  for (const char* heading : {"\n## Your Task\n", "\n## Evaluation Criteria\n", "\n## Output Format\n",
                              "\n## Judgment Principles\n", "\n## Important Notes\n"}) {
    const auto found = prompt.find(heading, at);
    // Must stop the test, because npos would otherwise become the start of the next search.
    ASSERT_NE(found, std::string::npos) << heading;
    at = found;
  }
  // These pieces may stand anywhere in the prompt; their order is not checked.
  for (const char* piece :
       {"You must strictly output in the following JSON format, without including any other content:", "\"reasoning\"",
        "\"matches\": \"yes/no/partial\"", "**Relevance**", "**Completeness**", "**Accuracy**", "**Timeliness**",
        "**Depth**"})
    EXPECT_NE(prompt.find(piece), std::string::npos) << piece;
}

}  // namespace
