#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes.hpp"
#include "model_hub/embedding.hpp"
#include "test_support/fake_http.hpp"

using model_hub::EmbeddingModel;
using test_support::FakeHttpServer;
using test_support::FakeResponse;
using namespace std::chrono_literals;

namespace {

std::string answer(const std::vector<std::pair<int, std::vector<float>>>& items) {
  nlohmann::json data = nlohmann::json::array();
  for (const auto& [index, v] : items) data.push_back({{"index", index}, {"object", "embedding"}, {"embedding", v}});
  return nlohmann::json{
      {"object", "list"}, {"model", "m"}, {"data", data}, {"usage", {{"prompt_tokens", 3}, {"total_tokens", 3}}}}
      .dump();
}

FakeResponse rate_limited(const std::string& type) {
  return FakeResponse::json(
      nlohmann::json{{"error", {{"message", "slow down"}, {"type", type}, {"param", nullptr}, {"code", "rate"}}}}
          .dump(),
      429);
}

struct Server {
  FakeHttpServer http;
  EmbeddingModel model{http.base_url() + "/v1", "sk-test", "m"};
};

TEST(EmbeddingClient, BatchSendsOneRequestAndOrdersByIndex) {
  Server s;
  s.http.script("POST", "/v1/embeddings", {FakeResponse::json(answer({{2, {3}}, {0, {1}}, {1, {2}}}))});
  auto out = model_hub::generate_embedding_batch(s.model, {"a", "b", "c"}, model_hub::testing::test_settings());
  ASSERT_TRUE(out) << out.error().full_text();
  EXPECT_EQ(*out, (std::vector<model_hub::Vector>{{1}, {2}, {3}}));
  auto reqs = s.http.requests_to("/v1/embeddings");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, R"({"model":"m","input":["a","b","c"]})");
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer sk-test");
  EXPECT_EQ(reqs[0].header("openai-beta"), "assistants=v2");
  EXPECT_NE(reqs[0].header("content-type").find("application/json"), std::string::npos);
}

TEST(EmbeddingClient, AnswersThatDoNotMatchTheTextsAreErrors) {
  struct Case {
    std::string name;
    FakeResponse response;
    std::string cause;  // part of the error's cause; empty: success expected
  };
  const Case cases[] = {
      {"short answer", FakeResponse::json(answer({{0, {1}}, {1, {2}}})), "index 2 missing"},
      {"repeated index", FakeResponse::json(answer({{0, {1}}, {0, {2}}, {1, {3}}})), "repeats index 0"},
      {"index beyond the texts", FakeResponse::json(answer({{0, {1}}, {1, {2}}, {3, {3}}})), "index 3"},
      {"missing usage", FakeResponse::json(R"({"object":"list","model":"m","data":[]})"),
       "failed to deserialize api response: missing field `usage`"},
      {"base64 vectors",
       FakeResponse::json(
           R"({"object":"list","model":"m","data":[{"index":0,"object":"embedding","embedding":"AAAA"}],"usage":{"prompt_tokens":1,"total_tokens":1}})"),
       "failed to deserialize api response"},
      {"nested 150,000 deep", FakeResponse::json(std::string(150000, '[') + std::string(150000, ']')),
       "the body is not JSON: nesting deeper than 512 levels"},
      {"html error page", FakeResponse::text("<html>bad gateway</html>", 502, "text/html"),
       "failed to deserialize api response"},
      {"quota", rate_limited("insufficient_quota"), "insufficient_quota: slow down (code: rate)"},
      {"server error",
       FakeResponse::json(R"({"error":{"message":"boom","type":"server_error","param":"input","code":null}})", 500),
       "server_error: boom (param: input)"},
  };
  for (const auto& c : cases) {
    Server s;
    s.http.script("POST", "/v1/embeddings", {c.response});
    auto out = model_hub::generate_embedding_batch(s.model, {"a", "b", "c"}, model_hub::testing::test_settings());
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error().message, "request embedding model failed") << c.name;
    ASSERT_TRUE(out.error().cause) << c.name;
    EXPECT_NE(out.error().cause->find(c.cause), std::string::npos) << c.name << ": " << *out.error().cause;
    EXPECT_EQ(s.http.requests().size(), 1u) << c.name << ": not retried";
  }
}

TEST(EmbeddingClient, SingleInputTakesTheFirstElementAsReceived) {
  Server s;
  s.http.script("POST", "/v1/embeddings", {FakeResponse::json(answer({{1, {9, 9}}, {0, {1, 1}}}))});
  auto out =
      model_hub::generate_embedding(s.model, nlohmann::json::array({"x", "y"}), model_hub::testing::test_settings());
  ASSERT_TRUE(out) << out.error().full_text();
  EXPECT_EQ(*out, (model_hub::Vector{9, 9}));
  EXPECT_EQ(s.http.requests()[0].body, R"({"model":"m","input":["x","y"]})");
}

TEST(EmbeddingClient, SingleInputFailures) {
  Server s;
  for (const auto& bad : {nlohmann::json(3), nlohmann::json(nullptr), nlohmann::json::array({1, "x"})}) {
    auto out = model_hub::generate_embedding(s.model, bad, model_hub::testing::test_settings());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message.rfind("Failed to parse input: ", 0), 0u) << out.error().message;
  }
  EXPECT_TRUE(s.http.requests().empty());
  for (const auto& good : {nlohmann::json::array({1, 2}), nlohmann::json::array({nlohmann::json::array({1})})}) {
    s.http.script("POST", "/v1/embeddings", {FakeResponse::json(answer({{0, {1}}}))});
    EXPECT_TRUE(model_hub::generate_embedding(s.model, good, model_hub::testing::test_settings()));
  }
  s.http.script("POST", "/v1/embeddings", {FakeResponse::json(answer({}))});
  auto empty = model_hub::generate_embedding(s.model, "x", model_hub::testing::test_settings());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "No embedding in response");
  auto none = model_hub::generate_embedding_batch(s.model, {}, model_hub::testing::test_settings());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(EmbeddingClient, RateLimitsAreRetriedWithBackoff) {
  Server s;
  auto clock = std::make_shared<model_hub::testing::FakeClock>();
  s.http.script("POST", "/v1/embeddings",
                {rate_limited("requests"), rate_limited("requests"), FakeResponse::json(answer({{0, {4}}}))});
  auto out = model_hub::generate_embedding(s.model, "x", model_hub::testing::test_settings(clock));
  ASSERT_TRUE(out) << out.error().full_text();
  EXPECT_EQ(s.http.requests().size(), 3u);
  EXPECT_EQ(clock->waits(), (std::vector<std::chrono::milliseconds>{500ms, 750ms}));
}

TEST(EmbeddingClient, EndlessRateLimitStopsAfterFifteenMinutes) {
  Server s;
  auto clock = std::make_shared<model_hub::testing::FakeClock>();
  s.http.script("POST", "/v1/embeddings", {rate_limited("requests")});
  auto out = model_hub::generate_embedding(s.model, "x", model_hub::testing::test_settings(clock));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "requests: slow down (code: rate)");
  auto waits = clock->waits();
  std::chrono::milliseconds total{0};
  for (auto w : waits) total += w;
  EXPECT_LE(total, 900s);
  EXPECT_EQ(s.http.requests().size(), waits.size() + 1);
}

TEST(EmbeddingClient, TransportFailuresAndTimeOuts) {
  {
    Server s;
    s.http.script("POST", "/v1/embeddings", {model_hub::testing::hung_response()});
    auto settings = model_hub::testing::test_settings();
    settings.request_timeout = 300ms;
    auto started = std::chrono::steady_clock::now();
    auto out = model_hub::generate_embedding(s.model, "x", settings);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message.rfind("http error: ", 0), 0u) << out.error().message;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  }
  // A server that does not answer is named by the setting that points at it.
  EmbeddingModel down{"http://user:pw@127.0.0.1:1/v1", "", "m"};
  auto out = model_hub::generate_embedding(down, "x", model_hub::testing::test_settings());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message.rfind("http error: ", 0), 0u);
  EXPECT_TRUE(out.error().message.ends_with(
      ". The model server named by EMBEDDING_ENDPOINT (http://user:***@127.0.0.1:1/v1) failed to answer: check that "
      "it runs there, or set EMBEDDING_ENDPOINT to its address"))
      << out.error().message;
  auto batch = model_hub::generate_embedding_batch(down, {"x"}, model_hub::testing::test_settings());
  ASSERT_FALSE(batch);
  EXPECT_NE(batch.error().full_text().find("set EMBEDDING_ENDPOINT to its address"), std::string::npos);
  // A server that answered says what it said, with no hint about the setting.
  Server answering;
  answering.http.script("POST", "/v1/embeddings", {FakeResponse::text("gateway down", 502)});
  auto refused = model_hub::generate_embedding(answering.model, "x", model_hub::testing::test_settings());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message.find("EMBEDDING_ENDPOINT"), std::string::npos) << refused.error().message;
  EmbeddingModel bad_key{"http://127.0.0.1:1/v1", "sk\r\nX-Injected: 1", "m"};
  EXPECT_FALSE(model_hub::generate_embedding(bad_key, "x", model_hub::testing::test_settings()));
}

TEST(EmbeddingClient, UrlIsJoinedAsPlainTextAndEmptyKeyIsSent) {
  Server s;
  s.http.script("POST", "//embeddings", {FakeResponse::json(answer({{0, {1}}}))});
  EmbeddingModel slash{s.http.base_url() + "/", "", "m"};
  auto out = model_hub::testing::run(model_hub::generate(slash, "x", model_hub::testing::test_settings()));
  ASSERT_TRUE(out) << out.error().full_text();
  ASSERT_EQ(s.http.requests().size(), 1u);
  EXPECT_EQ(s.http.requests()[0].path, "//embeddings");
  EXPECT_EQ(s.http.requests()[0].header("authorization").rfind("Bearer", 0), 0u);
}

}  // namespace
