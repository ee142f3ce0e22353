// A failed call to a model server names the setting that mends it: the endpoint setting
// when the server there is no OpenAI-compatible model server, the key's setting when the
// server refuses the key, each with the address and the HTTP status of the answer.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes.hpp"
#include "model_hub/embedding.hpp"
#include "model_hub/llm.hpp"
#include "test_support/fake_http.hpp"

using test_support::FakeHttpServer;
using test_support::FakeResponse;

namespace {

// An HTML body with status 404. kNoModel has the same status, so the status alone cannot choose
// the hint: the body not being JSON is what points to the endpoint setting.
const FakeResponse kWebPage = FakeResponse::text("<html><body>Not Found</body></html>", 404, "text/html");
// A well-formed JSON error with status 401, which leads to the hint about the key. The same reply
// serves the chat and the embedding case, so the setting named must follow from the kind of call,
// INFINITY_API_KEY or LLM_API_KEY.
const FakeResponse kRefusedKey = FakeResponse::json(
    R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error","param":null,"code":"invalid_api_key"}})",
    401);

// Status 404 again, but with a proper JSON error whose code is "model_not_found". The server does
// speak the protocol, so the hint names the model setting and leaves the endpoint alone.
const FakeResponse kNoModel = FakeResponse::json(
    R"({"error":{"message":"The model `no-such-model` does not exist","type":"invalid_request_error","param":null,"code":"model_not_found"}})",
    404);

}  // namespace

// Runs one call per case against a fresh server and compares the complete message, so a change of
// a single word in a hint shows up here.
TEST(SettingHints, EachFailureTheUserMendsNamesItsSetting) {
  struct Case {
    const char* name;
    bool chat;  // else an embedding
    FakeResponse answer;
    std::string message;  // with {url} for the address called
  };
  // Status and body together select the hint. A 501 with an HTML page reads as a server of the
  // wrong kind, while a 501 with a JSON error reads as a model server that lacks this call. A page
  // sent with status 200 also carries the JSON parser's complaint, which the pages sent with 404,
  // 405 and 501 do not.
  const Case cases[] = {
      {"an embedding endpoint that is a web server", false, kWebPage,
       "failed to deserialize api response: the body is not JSON. The server at {url}/embeddings answered HTTP 404, "
       "not as an OpenAI-compatible model server: check that EMBEDDING_ENDPOINT names one (its address up to the /v1)"},
      {"an embedding endpoint that answers a page", false, FakeResponse::text("<html>welcome</html>", 200, "text/html"),
       "failed to deserialize api response: the body is not JSON: parse error at line 1, column 1: syntax error while "
       "parsing value - invalid literal; last read: '<'. The server at {url}/embeddings answered HTTP 200, not as an "
       "OpenAI-compatible model server: check that EMBEDDING_ENDPOINT names one (its address up to the /v1)"},
      {"an embedding endpoint that takes no POST", false,
       FakeResponse::text("<html><body>Method Not Allowed</body></html>", 405, "text/html"),
       "failed to deserialize api response: the body is not JSON. The server at {url}/embeddings answered HTTP 405, "
       "not as an OpenAI-compatible model server: check that EMBEDDING_ENDPOINT names one (its address up to the /v1)"},
      {"an embedding endpoint that implements no POST", false,
       FakeResponse::text("<html><body>Unsupported method ('POST')</body></html>", 501, "text/html"),
       "failed to deserialize api response: the body is not JSON. The server at {url}/embeddings answered HTTP 501, "
       "not as an OpenAI-compatible model server: check that EMBEDDING_ENDPOINT names one (its address up to the /v1)"},
      {"a wrong embedding key", false, kRefusedKey,
       "invalid_request_error: Incorrect API key provided (code: invalid_api_key). The model server at "
       "{url}/embeddings refused the key (HTTP 401): set INFINITY_API_KEY to a key it accepts"},
      {"a chat endpoint that is a web server", true, kWebPage,
       "failed to deserialize api response: the body is not JSON. The server at {url}/chat/completions answered HTTP "
       "404, not as an OpenAI-compatible model server: check that LLM_ENDPOINT names one (its address up to the /v1)"},
      {"an embedding model the server does not serve", false, kNoModel,
       "invalid_request_error: The model `no-such-model` does not exist (code: model_not_found). The model server at "
       "{url}/embeddings answered HTTP 404: check that EMBEDDING_MODEL names a model it serves"},
      {"an embedding call the server does not take", false,
       FakeResponse::json(R"({"error":{"message":"not implemented"}})", 501),
       "not implemented. The server at {url}/embeddings answered HTTP 501, it does not take this call: check that "
       "EMBEDDING_ENDPOINT names a model server that does (its address up to the /v1)"},
      {"a chat model the server does not serve", true, kNoModel,
       "invalid_request_error: The model `no-such-model` does not exist (code: model_not_found). The model server at "
       "{url}/chat/completions answered HTTP 404: check that LLM_MODEL_NAME names a model it serves"},
      {"a wrong chat key", true, kRefusedKey,
       "invalid_request_error: Incorrect API key provided (code: invalid_api_key). The model server at "
       "{url}/chat/completions refused the key (HTTP 401): set LLM_API_KEY to a key it accepts"},
  };
  for (const auto& c : cases) {
    // Adds the case name to any failure reported in this pass of the loop, including the fatal
    // ones that leave the test at once.
    SCOPED_TRACE(c.name);
    FakeHttpServer http;
    // The /v1 belongs to the base address, as it would in the endpoint setting, so {url} in the
    // expected texts covers it and only the call's own path follows.
    const std::string base = http.base_url() + "/v1";
    // Only the path of the call under test is scripted, so a request sent to the other one would
    // not receive the case's answer.
    http.script("POST", c.chat ? "/v1/chat/completions" : "/v1/embeddings", {c.answer});
    std::string message;
    // The two clients report errors in different types: complete gives a plain string,
    // generate_embedding a structure with the message and a may_pass flag. That is why the flag is
    // checked in the second branch alone.
    if (c.chat) {
      model_hub::LLMModel model{base, "sk-wrong", "m", model_hub::testing::test_settings()};
      auto out = model.complete(nlohmann::json::parse(R"([{"role":"user","content":"hi"}])"), model_hub::ChatParams{});
      ASSERT_FALSE(out);
      message = out.error();
    } else {
      auto out = model_hub::generate_embedding({base, "sk-wrong", "m"}, "x", model_hub::testing::test_settings());
      ASSERT_FALSE(out);
      message = out.error().message;
      EXPECT_FALSE(out.error().may_pass);  // none of these passes on a later call
    }
    std::string expected = c.message;
    // 5 is the length of "{url}", and only its first occurrence is replaced. An expected text
    // without the marker would make find return npos and replace throw std::out_of_range, so each
    // new case has to contain it once. The address is filled in here because the server's port is
    // known only at run time.
    expected.replace(expected.find("{url}"), 5, base);
    EXPECT_EQ(message, expected);
  }
}
