/*
 * Runs the chat client against a scripted HTTP server on loopback and pins what it sends, what it
 * returns and the texts of its errors. A test scripts the server's answers first, then calls the
 * model, then reads the recorded requests, since a call made before scripting would find no answer
 * waiting. Whole answers come back as a JSON body or an error string. Streamed ones go through
 * drain, which yields the joined text and the error that ended the stream. Retry waits run on a
 * virtual clock, so back-off costs no real time.
 */
#include <algorithm>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes.hpp"
#include "model_hub/llm.hpp"
#include "test_support/fake_http.hpp"
#include "test_support/log_capture.hpp"

using model_hub::ChatParams;
using model_hub::LLMModel;
using test_support::FakeHttpServer;
using test_support::FakeResponse;
using namespace std::chrono_literals;
namespace result = protocol::model::result;

namespace {

// nlohmann::json keeps object keys sorted, so this dumps with "content" before "role" although it
// is written the other way round. The exact request body and the log lines expected below depend
// on that order.
const nlohmann::json kMessages =
    nlohmann::json::parse(R"([{"role":"system","content":"You plan."},{"role":"user","content":"hi"}])");

// The doubled braces after "choices" make a list holding one object; with one pair fewer the value
// would be the object itself and the client would find no list.
std::string completion(const std::string& text) {
  return nlohmann::json{
      {"id", "c1"},
      {"object", "chat.completion"},
      {"created", 1},
      {"model", "m"},
      {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", text}}}, {"finish_reason", "stop"}}}}}
      .dump();
}

// One streamed frame's payload, with the same brace rule as completion. drain joins the "content"
// of successive frames, so "Hel" and "lo" read back as "Hello".
std::string chunk(const std::string& delta) {
  return nlohmann::json{{"id", "c1"},
                        {"object", "chat.completion.chunk"},
                        {"created", 1},
                        {"model", "m"},
                        {"choices", {{{"index", 0}, {"delta", {{"content", delta}}}}}}}
      .dump();
}

// Member order matters: http is constructed first because model's initializer asks it for its
// address, and it is destroyed last, so the server outlives the client.
struct Server {
  FakeHttpServer http;
  LLMModel model{http.base_url() + "/v1", "sk-chat", "m", model_hub::testing::test_settings()};
};

// Calls generate through the base interface, which returns an awaitable; run drives it to its end
// on an io_context of its own.
TEST(ChatClient, WholeAnswerThroughTheModelInterface) {
  Server s;
  s.http.script("POST", "/v1/chat/completions", {FakeResponse::json(completion("hello"))});
  protocol::model::Model& m = s.model;
  auto out = model_hub::testing::run(m.generate(kMessages, 0.0f, 1024, 0.0f));
  ASSERT_TRUE(out) << out.error();
  auto* response = std::get_if<result::Response>(&*out);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->body["choices"][0]["message"]["content"], "hello");
  auto reqs = s.http.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // Compared as raw text, so the order of the members is pinned along with their values. The 1024
  // passed as the token limit does not appear in the body, though the next test expects it in the
  // log.
  EXPECT_EQ(reqs[0].body, R"({"messages":[{"content":"You plan.","role":"system"},{"content":"hi","role":"user"}],)"
                          R"("model":"m","frequency_penalty":0.0,"stream":false,"temperature":0.0})");
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer sk-chat");
}

// What a completion call tells its log before it sends, in order.
TEST(ChatClient, LogsTheMessagesAndSettingsItSends) {
  Server s;
  s.http.script("POST", "/v1/chat/completions", {FakeResponse::json(completion("hello"))});
  test_support::LogCapture log;
  protocol::model::Model& m = s.model;
  ASSERT_TRUE(model_hub::testing::run(m.generate(kMessages, 0.5f, 1024, 0.0f)));
  std::vector<std::string> lines;
  // Other targets and levels may log during the call as well; only this module's debug lines
  // count, kept in the order they were logged.
  for (const auto& e : log.events())
    if (e.target == "model_hub::llm" && e.level == "debug") lines.push_back(e.message);
  const std::string messages = kMessages.dump();
  const std::vector<std::string> expected = {"Raw messages: " + messages, "Parsed messages: " + messages,
                                             "temperature: 0.5", "max_tokens: 1024", "frequency_penalty: 0"};
  // Debug lines ahead of the first expected one are tolerated. From there on the five must follow
  // one another without a gap.
  auto first = std::find(lines.begin(), lines.end(), expected.front());
  ASSERT_NE(first, lines.end());
  // The min keeps the range inside the vector: with only three lines left it compares three
  // against five and fails, instead of reading past the end.
  EXPECT_EQ(std::vector<std::string>(first, first + std::min<std::ptrdiff_t>(lines.end() - first, 5)), expected);
}

// Covers three kinds of failure: input refused before any request, an error answer from the
// server, and a server that cannot be reached.
TEST(ChatClient, FailureTexts) {
  struct Case {
    std::string name;
    nlohmann::json messages;
    std::vector<FakeResponse> answers;
    std::string prefix;
    std::size_t requests;
  };
  // A request count of 0 proves that bad messages never leave the client. A count of 1 proves
  // there was no retry: the 500 answers are final, and so is a 429 of type "insufficient_quota",
  // whereas RateLimitThenAnswer shows a 429 of type "tokens" being tried again.
  const Case cases[] = {
      {"object instead of a list", nlohmann::json::object(), {}, "Failed to parse messages: ", 0},
      {"unknown role",
       nlohmann::json::parse(R"([{"role":"developer","content":"x"}])"),
       {},
       "Failed to parse messages: ",
       0},
      {"tool without id",
       nlohmann::json::parse(R"([{"role":"tool","content":"x"}])"),
       {},
       "Failed to parse messages: ",
       0},
      {"json error",
       kMessages,
       {FakeResponse::json(R"({"error":{"message":"boom","type":"server_error","param":null,"code":"e1"}})", 500)},
       "server_error: boom (code: e1)",
       1},
      {"html error",
       kMessages,
       {FakeResponse::text("<html>oops</html>", 500, "text/html")},
       "failed to deserialize api response: ",
       1},
      {"reply without choices",
       kMessages,
       {FakeResponse::json(R"({"id":"x","object":"o","created":1,"model":"m"})")},
       "failed to deserialize api response: missing field `choices`",
       1},
      {"quota",
       kMessages,
       {FakeResponse::json(R"({"error":{"message":"pay up","type":"insufficient_quota","param":null,"code":null}})",
                           429)},
       "insufficient_quota: pay up",
       1},
  };
  for (const auto& c : cases) {
    Server s;
    if (!c.answers.empty()) s.http.script("POST", "/v1/chat/completions", c.answers);
    auto out = s.model.complete(c.messages, ChatParams{});
    ASSERT_FALSE(out) << c.name;
    // rfind with position 0 can match only at the start, so this is a starts-with test; the rest
    // of the text, such as parser detail, stays free.
    EXPECT_EQ(out.error().rfind(c.prefix, 0), 0u) << c.name << ": " << out.error();
    EXPECT_EQ(s.http.requests().size(), c.requests) << c.name;
  }
  // Port 1 on loopback is expected to have no listener, so the connection itself fails and the
  // error carries the transport prefix, not an API one.
  LLMModel down{"http://127.0.0.1:1/v1", "k", "m", model_hub::testing::test_settings()};
  auto out = down.complete(kMessages, ChatParams{});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().rfind("http error: ", 0), 0u);
}

TEST(ChatClient, RateLimitThenAnswer) {
  Server s;
  auto clock = std::make_shared<model_hub::testing::FakeClock>();
  // Replaces the settings made in Server, whose clock the test has no handle on, so that the
  // recorded waits can be read back.
  s.model.settings = model_hub::testing::test_settings(clock);
  auto limited = FakeResponse::json(R"({"error":{"message":"later","type":"tokens","param":null,"code":null}})", 429);
  s.http.script("POST", "/v1/chat/completions", {limited, limited, limited, FakeResponse::json(completion("ok"))});
  auto out = s.model.complete(kMessages, ChatParams{});
  ASSERT_TRUE(out) << out.error();
  // Three refusals give three waits, each 1.5 times the one before: 500, 750, 1125. The figures
  // are exact because test_settings fixes the jitter at 0.5, its middle value.
  EXPECT_EQ(clock->waits(), (std::vector<std::chrono::milliseconds>{500ms, 750ms, 1125ms}));
}

TEST(ChatClient, HungAnswerHitsTheTimeOut) {
  Server s;
  s.http.script("POST", "/v1/chat/completions", {model_hub::testing::hung_response()});
  // Cuts the 3000 ms of test_settings so the hung answer fails sooner.
  s.model.settings.request_timeout = 300ms;
  auto out = s.model.complete(kMessages, ChatParams{});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().rfind("http error: ", 0), 0u);
}

TEST(ChatClient, StreamedAnswers) {
  struct Case {
    std::string name;
    std::vector<FakeResponse> answers;
    std::string text;
    std::string error_prefix;  // empty: the stream ends cleanly
  };
  auto sse = FakeResponse::sse({chunk("Hel"), chunk("lo"), "[DONE]"});
  auto broken = FakeResponse::sse({chunk("Hel"), chunk("lo")});
  // Both chunks are scripted, but the case below expects only "Hel": text received before the
  // break is kept, and the error follows it.
  broken.fault = FakeResponse::Fault::CloseMidBody;
  auto stalls = FakeResponse::sse({chunk("Hel"), chunk("lo")});
  // 2000 ms between chunks is well over the 500 ms idle_timeout yet under the 3000 ms
  // request_timeout, so it is the silence that ends this stream.
  stalls.chunk_delay = 2000ms;
  auto limited = FakeResponse::json(R"({"error":{"message":"later","type":"requests","param":null,"code":null}})", 429);
  const Case cases[] = {
      {"whole stream", {sse}, "Hello", ""},
      {"rate limited first", {limited, sse}, "Hello", ""},
      {"connection dropped mid-stream", {broken}, "Hel", "http error: "},
      {"stalled stream", {stalls}, "Hel", "http error: "},
      {"not JSON", {FakeResponse::sse({"nonsense"})}, "", "failed to deserialize api response: "},
      {"error status",
       {FakeResponse::json(R"({"error":{"message":"no","type":"invalid_request_error","param":null,"code":null}})",
                           400)},
       "",
       "invalid_request_error: no"},
  };
  for (const auto& c : cases) {
    Server s;
    s.http.script("POST", "/v1/chat/completions", c.answers);
    auto stream = s.model.stream(kMessages, ChatParams{0.2f, 100, 0.0f});
    // Holds for the 400 case too: a refusal by the server does not fail the call to stream but
    // arrives as an item of it, which drain turns into the error text.
    ASSERT_TRUE(stream) << c.name;
    auto [text, error] = model_hub::testing::drain(std::move(*stream));
    EXPECT_EQ(text, c.text) << c.name;
    // An empty prefix needs its own branch, because rfind of an empty string at 0 matches any text
    // and would let an unexpected error pass.
    if (c.error_prefix.empty()) {
      EXPECT_EQ(error, "") << c.name;
    } else {
      EXPECT_EQ(error.rfind(c.error_prefix, 0), 0u) << c.name << ": " << error;
    }
    // The rate-limited case sends more than one request; the first is the one checked.
    auto body = nlohmann::json::parse(s.http.requests().front().body);
    EXPECT_EQ(body["stream"], true) << c.name;
  }
}

// A chunk is read whole: the first one that cannot be read ends the stream with its reason.
TEST(ChatClient, StreamedChunksAreReadStrictly) {
  const std::string bad = "failed to deserialize api response: ";
  // 513 nested lists, one more than the 512 levels named in the expected error, before counting
  // the object they sit in.
  const std::string deep = std::string(513, '[') + std::string(513, ']');
  // Errors are compared in full here, positions included: in the "text after the chunk" frame the
  // object fills columns 1 to 14, a space is column 15, and the stray x is column 16.
  const struct {
    std::string name;
    std::string frame;  // between a chunk "Hel" and a chunk "lo"
    std::string text;
    std::string error;
  } cases[] = {
      {"members a server adds",
       R"({"id":"c1","object":"chat.completion.chunk","created":1,"model":"m","system_fingerprint":"fp",)"
       R"("choices":[{"index":0,"delta":{"content":"-","reasoning_content":null},"logprobs":null}]})",
       "Hel-lo", ""},
      {"usage without choices", R"({"choices":[],"usage":{"prompt_tokens":1}})", "Hello", ""},
      {"repeated content", R"({"choices":[{"delta":{"content":"a","content":"b"}}]})", "Hel",
       bad + "choices[0].delta: duplicate field `content`"},
      {"repeated choices", R"({"choices":[],"choices":[]})", "Hel", bad + "duplicate field `choices`"},
      {"repeated added member", R"({"x":1,"x":2,"choices":[]})", "Hel", bad + "duplicate field `x`"},
      {"no choices", R"({"id":"c1"})", "Hel", bad + "missing field `choices`"},
      {"choices not a list", R"({"choices":{"delta":{}}})", "Hel",
       bad + "choices: invalid type: map, expected a sequence"},
      {"delta not a map", R"({"choices":[{"delta":"a"}]})", "Hel",
       bad + "choices[0]: invalid type: string \"a\", expected struct ChatCompletionStreamResponseDelta"},
      {"choice not a map", R"({"choices":[1]})", "Hel",
       bad + "choices[0]: invalid type: integer `1`, expected struct ChatChoiceStream"},
      {"chunk not a map", "[]", "Hel", bad + "invalid type: sequence, expected struct CreateChatCompletionStreamResponse"},
      {"too deep", R"({"choices":[],"x":)" + deep + "}", "Hel", bad + "nesting deeper than 512 levels"},
      {"text after the chunk", R"({"choices":[]} x)", "Hel", bad + "trailing characters at line 1 column 16"},
      {"error sent in the stream", R"({"error":{"message":"overloaded","type":"server_error"}})", "Hel",
       "server_error: overloaded"},
      {"error without a message", R"({"error":{"type":"server_error"}})", "Hel",
       bad + "error: missing field `message`"},
  };
  for (const auto& c : cases) {
    Server s;
    // The trailing "lo" is the proof that a bad frame ends the stream. drain reads on after an
    // error, so a client that merely skipped the frame would give "Hello" where "Hel" is expected.
    s.http.script("POST", "/v1/chat/completions", {FakeResponse::sse({chunk("Hel"), c.frame, chunk("lo"), "[DONE]"})});
    auto stream = s.model.stream(kMessages, ChatParams{});
    ASSERT_TRUE(stream) << c.name;
    auto [text, error] = model_hub::testing::drain(std::move(*stream));
    EXPECT_EQ(text, c.text) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

}  // namespace
