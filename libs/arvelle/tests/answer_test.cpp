// The model endpoint's answers as the completion client reads them: whole answers,
// streamed chunks and error objects, with the strict reader's texts for bad input.
#include <gtest/gtest.h>

#include "arvelle/completion/answer.hpp"

namespace arvelle::completion {
namespace {

// Brackets are balanced, so the depth of 600, above the limit of 512, is the one thing wrong with
// it.
const std::string kDeep = std::string(600, '[') + std::string(600, ']');

TEST(Answer, ChoicesUsageAndTheRawAnswer) {
  auto answer = read_answer(R"({"id": "c1", "object": "chat.completion", "choices": [
    {"index": 0, "message": {"role": "assistant", "content": "hi"}}, {"message": {"content": null}}, {}],
    "usage": {"prompt_tokens": 3, "completion_tokens": 2, "total_tokens": 5}})");
  ASSERT_TRUE(answer) << answer.error();
  // One text per choice, in order: a null content and a choice with no message both give an empty
  // string, so three choices stay three texts.
  EXPECT_EQ(answer->texts, (std::vector<std::string>{"hi", "", ""}));
  EXPECT_EQ(answer->usage.prompt_tokens, 3u);
  EXPECT_EQ(answer->usage.total_tokens, 5u);
  EXPECT_EQ(answer->raw["id"], "c1");
  auto bare = read_answer(R"({"choices": []})");
  ASSERT_TRUE(bare) << bare.error();
  // An answer with no usage object is still accepted and its counts read as zero.
  EXPECT_EQ(bare->usage.total_tokens, 0u);
}

TEST(Answer, BadAnswersAreRefusedWithTheirPlace) {
  struct Case {
    const char* name;
    std::string body;
    std::string error;
  };
  // Columns count from 1 and mark where the reader gave up. In the first row the second key fills
  // columns 17 to 25, and 25 is its closing quote. A missing field is noticed only at the closing
  // brace, column 11 in the second row. A wrong value is reported at its last character: the -1
  // fills columns 43 and 44.
  const std::vector<Case> cases = {
      {"choices twice", R"({"choices": [], "choices": []})", "duplicate field `choices` at line 1 column 25"},
      {"no choices", R"({"id": "x"})", "missing field `choices` at line 1 column 11"},
      {"content a number", R"({"choices": [{"message": {"content": 5}}]})",
       "choices[0].message.content: invalid type: integer `5`, expected a string at line 1 column 38"},
      {"usage negative", R"({"choices": [], "usage": {"total_tokens": -1}})",
       "usage.total_tokens: invalid value: integer `-1`, expected u64 at line 1 column 44"},
      {"message twice", R"({"choices": [{"message": {}, "message": {}}]})",
       "choices[0]: duplicate field `message` at line 1 column 38"},
      {"answer a list", "[]", "invalid type: sequence, expected struct ChatCompletion at line 1 column 1"},
      {"too deep", R"({"choices": )" + kDeep + "}", "nesting deeper than 512 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = read_answer(c.body);
    ASSERT_FALSE(answer);
    // The whole text is compared, so a change of path, wording or position in the reader shows up
    // here.
    EXPECT_EQ(answer.error(), c.error);
  }
}

TEST(Answer, StreamedChunks) {
  struct Case {
    const char* name;
    std::string data;
    std::string text;
    std::optional<std::uint64_t> total;  // usage
    std::string error;                   // the provider's, or why the chunk is unreadable
  };
  // The deltas of one chunk are joined, so "a" and "b" give "ab", and a null usage counts as none.
  // An error needs no choices beside it; without a message field its own JSON text is used, which
  // is why boom keeps its quotes. Unlike whole answers, unreadable chunks are reported without
  // line and column.
  const std::vector<Case> cases = {
      {"two deltas", R"({"choices": [{"delta": {"content": "a"}}, {"delta": {"content": "b"}}], "usage": null})", "ab"},
      {"role only", R"({"choices": [{"delta": {"role": "assistant"}}]})", ""},
      {"usage", R"({"choices": [], "usage": {"prompt_tokens": 1, "total_tokens": 9}})", "", 9},
      {"provider error", R"({"error": {"message": "overloaded", "code": 529}})", "", {}, "overloaded"},
      {"provider error without message", R"({"error": "boom"})", "", {}, R"("boom")"},
      {"choices twice", R"({"choices": [], "choices": []})", "", {},
       "failed to deserialize stream chunk: duplicate field `choices`"},
      {"content a list", R"({"choices": [{"delta": {"content": []}}]})", "", {},
       "failed to deserialize stream chunk: choices[0].delta.content: invalid type: sequence, expected a string"},
      {"delta a string", R"({"choices": [{"delta": "x"}]})", "", {},
       R"(failed to deserialize stream chunk: choices[0]: invalid type: string "x", expected struct Delta)"},
      {"too deep", kDeep, "", {}, "failed to deserialize stream chunk: nesting deeper than 512 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto chunk = read_chunk(c.data);
    // The error column holds two kinds of text, told apart by prefix. "overloaded" is a provider
    // error: the chunk reads well and carries it. A text starting "failed to deserialize" means
    // read_chunk itself must fail.
    const bool provider_error = c.error.size() > 0 && !c.error.starts_with("failed to deserialize");
    if (!c.error.empty() && !provider_error) {
      ASSERT_FALSE(chunk);
      EXPECT_EQ(chunk.error(), c.error);
      continue;
    }
    ASSERT_TRUE(chunk) << chunk.error();
    EXPECT_EQ(chunk->error.value_or(""), c.error);
    EXPECT_EQ(chunk->text, c.text);
    // Compared as optionals, so a chunk without usage differs from one whose total is zero.
    EXPECT_EQ(chunk->usage ? std::optional(chunk->usage->total_tokens) : std::nullopt, c.total);
  }
}

TEST(Answer, ErrorObjects) {
  struct Case {
    const char* body;
    std::optional<std::string> type;
    std::optional<std::string> message;  // none: no error object read
  };
  // Without a message the error object's compact JSON stands in for it. A repeated error key or a
  // type that is not a string discards the whole object, even when a message is present. A plain
  // string, which read_chunk accepts as an error, gives nothing here.
  const std::vector<Case> cases = {
      {R"({"error": {"message": "no", "type": "insufficient_quota", "param": null}})", "insufficient_quota", "no"},
      {R"({"error": {"message": "no"}})", std::nullopt, "no"},
      {R"({"error": {"code": 5}})", std::nullopt, R"({"code":5})"},
      {R"({"error": {"message": "a"}, "error": {"message": "b"}})", std::nullopt, std::nullopt},
      {R"({"error": {"type": 5, "message": "m"}})", std::nullopt, std::nullopt},
      {R"({"error": "text"})", std::nullopt, std::nullopt},
      {"<html>busy</html>", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto error = read_api_error(c.body);
    // Asserted first because both optionals are read below; a row that expects nothing ends at the
    // next line.
    ASSERT_EQ(error.has_value(), c.message.has_value());
    if (!error) continue;
    EXPECT_EQ(error->type, c.type);
    EXPECT_EQ(error->message, *c.message);
  }
}

}  // namespace
}  // namespace arvelle::completion
