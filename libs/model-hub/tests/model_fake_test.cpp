// The shared model fake speaks what the real clients expect: each client is run against it.
#include <cmath>
#include <mutex>
#include <numeric>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes.hpp"
#include "model_hub/embedding.hpp"
#include "model_hub/llm.hpp"
#include "model_hub/reranker.hpp"
#include "test_support/model_fake.hpp"
#include "test_support/wait.hpp"

using test_support::ChatCall;
using test_support::ChatReply;
using test_support::FakeResponse;
using test_support::ModelFake;
namespace result = protocol::model::result;

namespace {

// A plain dot product, which equals the cosine only for vectors of length 1; the test below checks
// that by expecting 1.0 for a vector with itself. The 0.0 start value makes the sum run in double,
// where an integer 0 would truncate each step.
double cosine(const std::vector<float>& a, const std::vector<float>& b) {
  return std::inner_product(a.begin(), a.end(), b.begin(), 0.0);
}

// The user text matters: the chat rule below echoes the last user message, so "what is rag"
// returns inside the answer.
const nlohmann::json kMessages =
    nlohmann::json::parse(R"([{"role":"system","content":"You plan."},{"role":"user","content":"what is rag"}])");

}  // namespace

// Compares vectors fetched over HTTP with ones computed directly by ModelFake::embed, so equal
// text must give equal numbers on both paths.
TEST(ModelFake, EmbeddingsAreDeterministicAndSharedWordsLieNear) {
  ModelFake fake(64);
  model_hub::EmbeddingModel model{fake.base_url(), "k", "emb"};
  auto out = model_hub::generate_embedding_batch(
      model, {"graph neural networks", "neural networks for graphs", "baking sourdough bread"},
      model_hub::testing::test_settings());
  ASSERT_TRUE(out) << out.error().message;
  ASSERT_EQ(out->size(), 3u);
  EXPECT_EQ((*out)[0], ModelFake::embed("graph neural networks", 64));
  EXPECT_NEAR(cosine((*out)[0], (*out)[0]), 1.0, 1e-5);
  // The first two texts share "neural" and "networks", the third shares no word with the first.
  // The 0.3 margin keeps a chance overlap from passing as nearness.
  EXPECT_GT(cosine((*out)[0], (*out)[1]), cosine((*out)[0], (*out)[2]) + 0.3);
  EXPECT_EQ(ModelFake::embed("", 8).size(), 8u);
  // Words are lowercased and split at punctuation, and a non-ASCII letter stands as a word of its
  // own, so "Héllo" gives three words.
  EXPECT_EQ(ModelFake::words("Héllo, RAG-2 world"),
            (std::vector<std::string>{"h", "\xC3\xA9", "llo", "rag", "2", "world"}));
}

// The default rule scores by the share of query words found: "vector databases and search" holds
// both words of the query, "vector" one of two, hence 0.5, and "cooking" none. The indices refer
// to the input order, not the sorted one.
TEST(ModelFake, RerankSortsByRuleWithInputIndices) {
  ModelFake fake;
  model_hub::RerankerModel model{fake.base_url(), "k", "rr"};
  auto out = model_hub::rerank_documents(model, "vector search", {"cooking", "vector databases and search", "vector"},
                                         model_hub::testing::test_settings());
  ASSERT_TRUE(out) << out.error().message;
  ASSERT_EQ(out->size(), 3u);
  EXPECT_EQ((*out)[0].index, 1u);
  EXPECT_EQ((*out)[1].index, 2u);
  EXPECT_DOUBLE_EQ((*out)[1].score, 0.5);
  EXPECT_EQ((*out)[2].index, 0u);

  // The new rule applies to later requests only. It favours "cooking", which now sits at input
  // index 1.
  fake.on_rerank([](std::string_view, std::string_view doc) { return doc == "cooking" ? 0.9 : 0.1; });
  out = model_hub::rerank_documents(model, "q", {"x", "cooking"}, model_hub::testing::test_settings());
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)[0].index, 1u);
  EXPECT_EQ(fake.requests_to("rerank").size(), 2u);
}

// One handler serves both kinds of call and picks by call.stream. The vector and its mutex are
// declared ahead of the handler that captures them by reference and must stay alive while frames
// are still being reported.
TEST(ModelFake, ChatWholeAndStreamedAnswersChosenPerRequest) {
  ModelFake fake;
  std::mutex mutex;
  std::vector<std::size_t> written;  // frames reported written, in order
  fake.on_chat([&](const ChatCall& call) {
    if (!call.stream) return ChatReply::text("plan for: " + call.last_user_message());
    auto reply = ChatReply::streamed({"a", "b", "c"});
    reply.on_frame_written = [&](std::size_t frame) {
      std::lock_guard lock(mutex);
      written.push_back(frame);
    };
    return reply;
  });
  model_hub::LLMModel model{fake.base_url(), "k", "m", model_hub::testing::test_settings()};
  auto whole = model.complete(kMessages, model_hub::ChatParams{});
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ((*whole)["choices"][0]["message"]["content"], "plan for: what is rag");
  EXPECT_EQ((*whole)["usage"]["total_tokens"], 18);

  auto stream = model.stream(kMessages, model_hub::ChatParams{});
  ASSERT_TRUE(stream) << stream.error();
  auto [text, error] = model_hub::testing::drain(std::move(*stream));
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(error, "");
  EXPECT_EQ(fake.requests_to("chat/completions").size(), 2u);
  // The role frame, three deltas, the stop frame, usage and "[DONE]" (the last may be
  // reported just after the client has read it).
  const auto all_written = [&] {
    std::lock_guard lock(mutex);
    return written.size() == 7;
  };
  EXPECT_TRUE(test_support::wait_until(all_written, std::chrono::seconds(5)));
  // Locked only after the wait is over: all_written locks the same non-recursive mutex, so holding
  // it earlier would block the wait and the callback alike.
  std::lock_guard lock(mutex);
  EXPECT_EQ(written, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6}));
}

// The question shares "glaciers" and "carve" with passage 2 and neither with passage 1, so the
// reply starts with [2]. A prompt without passages gets the fixed refusal.
TEST(ModelFake, AQuotingAnswerQuotesTheBestFittingPassageByNumber) {
  ModelFake fake;
  fake.on_chat(&ChatReply::quoting);
  model_hub::LLMModel model{fake.base_url(), "k", "m", model_hub::testing::test_settings()};
  const auto ask = [&](const std::string& prompt) {
    const nlohmann::json messages = {{{"role", "system"}, {"content", "You answer."}},
                                     {{"role", "user"}, {"content", prompt}}};
    auto stream = model.stream(messages, model_hub::ChatParams{});
    // EXPECT, not ASSERT: an ASSERT returns without a value, which does not compile in a lambda
    // that returns a string. The conditional below then keeps a failed stream from being
    // dereferenced.
    EXPECT_TRUE(stream) << stream.error();
    return stream ? model_hub::testing::drain(std::move(*stream)).first : std::string();
  };
  const std::string passages =
      "<passages>\n<passage id=1>\n<content>Bees dance to show where flowers are.</content>\n</passage>\n\n"
      "<passage id=2>\n<content>Glaciers carve valleys over many centuries.</content>\n</passage>\n</passages>";
  EXPECT_EQ(ask("Read these.\n" + passages + "\n<question>What do glaciers carve?</question>"),
            "[2] \"Glaciers carve valleys over many centuries.\"");
  EXPECT_EQ(ask("What do glaciers carve?"), "No passage answers this.");
}

TEST(ModelFake, FailuresReachTheClient) {
  ModelFake fake;
  model_hub::LLMModel model{fake.base_url(), "k", "m", model_hub::testing::test_settings()};
  // Replies are used up in order, one per request. The first call must fail with the 500 and leave
  // "fine" for the second; a client that retried a 500 would swallow both in one call.
  fake.chat_replies(
      {ChatReply::status(500, R"({"error":{"message":"boom","type":"server_error","param":null,"code":"e1"}})"),
       ChatReply::text("fine")});
  auto first = model.complete(kMessages, model_hub::ChatParams{});
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "server_error: boom (code: e1)");
  auto second = model.complete(kMessages, model_hub::ChatParams{});
  ASSERT_TRUE(second) << second.error();

  ChatReply broken = ChatReply::streamed({"x", "y", "z"});
  broken.break_mid_stream = true;
  fake.chat_replies({broken});
  auto stream = model.stream(kMessages, model_hub::ChatParams{});
  ASSERT_TRUE(stream);
  auto [text, error] = model_hub::testing::drain(std::move(*stream));
  // How much text arrives before the break is left open; only the error is required.
  EXPECT_NE(error, "");

  // The injected page answers one request, after which the fake embeds as usual: the same call
  // fails, then succeeds, which also shows that a 502 is not retried within the call.
  fake.inject("embeddings", {FakeResponse::text("<html>down</html>", 502, "text/html")});
  model_hub::EmbeddingModel emb{fake.base_url(), "k", "e"};
  EXPECT_FALSE(model_hub::generate_embedding(emb, "x", model_hub::testing::test_settings()));
  EXPECT_TRUE(model_hub::generate_embedding(emb, "x", model_hub::testing::test_settings()));
}
