/*
 * Checks the rerank client against a scripted HTTP server, one answer shape at a time. The same
 * service reply can be read in two ways: the loose reading skips entries it cannot use and sorts
 * the rest by score, while the strict one keeps the service's order and rejects the whole reply at
 * the first malformed entry. Tests script the reply, call one or both readings and compare
 * results, error texts and the number of requests.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes.hpp"
#include "model_hub/reranker.hpp"
#include "test_support/fake_http.hpp"

using model_hub::RerankerModel;
using test_support::FakeHttpServer;
using test_support::FakeResponse;
using namespace std::chrono_literals;

namespace {

// http comes first because model's initializer reads its address, and so that the server is
// destroyed after the client.
struct Server {
  FakeHttpServer http;
  RerankerModel model{http.base_url() + "/v1", "sk-r", "rr"};
};

// Three documents, so 0 to 2 are the valid indices and 3 is the first one past the end.
const std::vector<std::string> kDocs{"alpha", "beta", "gamma"};

// Index and score are spliced in as raw JSON text, not as numbers, so a case can send forms such
// as 2.0, 1e0, -1 or a quoted score that a number type would normalise away.
std::string result(const std::string& index, const std::string& score, bool with_document = true) {
  std::string r = R"({"index":)" + index + R"(,"relevance_score":)" + score;
  if (with_document) r += R"(,"document":{"text":"t","extra":1})";
  return r + "}";
}

// Results 0 and 2 tie at 0.5 and must stay in the order the service gave them, behind 1 with 0.9.
// The text comes from the caller's documents: "beta" is expected although the reply's own document
// says "t".
TEST(RerankerClient, SortsByScoreAndCarriesTheIndex) {
  Server s;
  s.http.script("POST", "/v1/rerank",
                {FakeResponse::json(R"({"results":[)" + result("0", "0.5") + "," + result("1", "0.9") + "," +
                                    result("2", "0.5") + R"(],"usage":{}})")});
  auto out = model_hub::testing::run(model_hub::rerank(s.model, "q", kDocs, model_hub::testing::test_settings()));
  ASSERT_TRUE(out) << out.error().message;
  ASSERT_EQ(out->size(), 3u);
  EXPECT_EQ((*out)[0].index, 1u);
  EXPECT_EQ((*out)[0].text, "beta");
  EXPECT_EQ((*out)[1].index, 0u);
  EXPECT_EQ((*out)[2].index, 2u);
  auto reqs = s.http.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, R"({"documents":["alpha","beta","gamma"],"model":"rr","query":"q"})");
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer sk-r");
}

// With two identical documents the text cannot tell which was meant; index 1 in the reply must
// come through unchanged.
TEST(RerankerClient, EqualTextsAreToldApartByIndex) {
  Server s;
  s.http.script("POST", "/v1/rerank", {FakeResponse::json(R"({"results":[)" + result("1", "0.8") + "]}")});
  std::vector<std::string> docs{"same", "same"};
  auto out = model_hub::rerank_documents(s.model, "q", docs, model_hub::testing::test_settings());
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ((*out)[0].index, 1u);
}

// Each case feeds one reply to both readings. An empty error text means success with the given
// count, so a reply that is an error in one reading and a valid empty list in the other can be
// stated, as "empty results" does.
TEST(RerankerClient, LooseAndStrictReadings) {
  struct Case {
    std::string name;
    FakeResponse answer;
    std::string loose;  // error text, or "" with loose_count results
    std::size_t loose_count;
    std::string strict;  // part of the error text, or "" with strict_count results
    std::size_t strict_count;
  };
  // Index 3 shows the split: loose drops it and returns 1 result, strict does no range check and
  // returns 2. The index 18446744073709551615 is the largest u64, so strict accepts it while loose
  // drops it as past the documents. With "index" given as 7 and then 1, loose takes the last
  // value, which is in range; strict refuses the repeat.
  const Case cases[] = {
      {"index past the documents",
       FakeResponse::json(R"({"results":[)" + result("3", "0.1") + "," + result("0", "0.2") + "]}"), "", 1, "", 2},
      {"fractional index",
       FakeResponse::json(R"({"results":[)" + result("2.0", "0.1") + "," + result("0", "0.2") + "]}"), "", 1,
       "invalid type: floating point `2.0`, expected u64", 0},
      {"integer score", FakeResponse::json(R"({"results":[)" + result("0", "1") + "]}"), "", 1, "", 1},
      {"no document", FakeResponse::json(R"({"results":[)" + result("0", "0.3", false) + "]}"), "", 1,
       "missing field `document`", 0},
      {"error status without results", FakeResponse::json(R"({"error":"overloaded"})", 500), "No results in response",
       0, "missing field `results`", 0},
      {"refused key",
       FakeResponse::json(R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error"}})", 401),
       "/v1/rerank refused the key (HTTP 401): set INFINITY_API_KEY to a key it accepts", 0,
       "/v1/rerank refused the key (HTTP 401): set INFINITY_API_KEY to a key it accepts", 0},
      {"no model server there", FakeResponse::json(R"({"detail":"Not Found"})", 404),
       "results in response. The server at http://127.0.0.1:", 0,
       "/v1/rerank answered HTTP 404, not as an OpenAI-compatible model server: check that RERANKER_ENDPOINT", 0},
      {"nothing usable", FakeResponse::json(R"({"results":[)" + result("-1", "0.1") + "]}"),
       "No documents were successfully reranked", 0, "invalid value: integer `-1`, expected u64", 0},
      {"empty results", FakeResponse::json(R"({"results":[]})"), "No documents were successfully reranked", 0, "", 0},
      {"html body", FakeResponse::text("<html>502</html>", 502, "text/html"), "error decoding response body", 0,
       "error decoding response body", 0},
      {"index with an exponent", FakeResponse::json(R"({"results":[)" + result("1e0", "0.1") + "]}"),
       "No documents were successfully reranked", 0, "invalid type: floating point `1e0`, expected u64", 0},
      {"score as text", FakeResponse::json(R"({"results":[)" + result("0", R"("0.5")") + "]}"),
       "No documents were successfully reranked", 0, R"(invalid type: string "0.5", expected f64)", 0},
      {"index given twice, the last counts",
       FakeResponse::json(R"({"results":[{"index":7,"relevance_score":0.1,"index":1,"document":{"text":"t"}}]})"),
       "", 1, "duplicate field `index`", 0},
      {"index past a signed integer", FakeResponse::json(R"({"results":[)" + result("18446744073709551615", "0.1") +
                                                          "," + result("2", "0.2") + "]}"),
       "", 1, "", 2},
  };
  for (const auto& c : cases) {
    Server s;
    // The single scripted answer has to serve both calls below; the expectations rely on the two
    // readings seeing the same reply.
    s.http.script("POST", "/v1/rerank", {c.answer});
    auto loose = model_hub::rerank_documents(s.model, "q", kDocs, model_hub::testing::test_settings());
    if (c.loose.empty()) {
      ASSERT_TRUE(loose) << c.name << ": " << loose.error().message;
      EXPECT_EQ(loose->size(), c.loose_count) << c.name;
    } else {
      ASSERT_FALSE(loose) << c.name;
      // Searched for anywhere in the message, because the text around it contains the server's
      // address, whose port differs from run to run.
      EXPECT_NE(loose.error().message.find(c.loose), std::string::npos) << c.name << ": " << loose.error().message;
    }
    auto strict = model_hub::rerank_results(s.model, "q", kDocs, model_hub::testing::test_settings());
    if (c.strict.empty()) {
      ASSERT_TRUE(strict) << c.name << ": " << strict.error().message;
      EXPECT_EQ(strict->size(), c.strict_count) << c.name;
    } else {
      ASSERT_FALSE(strict) << c.name;
      EXPECT_NE(strict.error().message.find(c.strict), std::string::npos) << c.name << ": " << strict.error().message;
    }
    // One request for the loose call and one for the strict: a retry, even after the 500, would
    // raise the count.
    EXPECT_EQ(s.http.requests().size(), 2u) << c.name << ": one attempt per call";
  }
}

// The lower score, 0.25, is listed first and must stay first. The document text is the service's
// own "G", not the caller's "gamma".
TEST(RerankerClient, StrictReadingKeepsTheServicesOrderAndValues) {
  Server s;
  s.http.script("POST", "/v1/rerank",
                {FakeResponse::json(R"({"results":[{"index":2,"relevance_score":0.25,"document":{"text":"G"}},)"
                                    R"({"index":0,"relevance_score":0.75,"document":{"text":"A"}}]})")});
  auto out =
      model_hub::testing::run(model_hub::rerank_non_document(s.model, "q", kDocs, model_hub::testing::test_settings()));
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 2u);
  EXPECT_EQ((*out)[0].index, 2u);
  EXPECT_EQ((*out)[0].document.text, "G");
  // 0.25 and 0.75 are exact in binary floating point, so plain equality is sound here.
  EXPECT_EQ((*out)[1].relevance_score, 0.75f);
}

// Two ways of getting no answer: a server that accepts the request and then hangs, cut off after
// 300 ms, and an address where nothing is expected to listen.
TEST(RerankerClient, HungServiceHitsTheTimeOut) {
  Server s;
  s.http.script("POST", "/v1/rerank", {model_hub::testing::hung_response()});
  auto settings = model_hub::testing::test_settings();
  settings.request_timeout = 300ms;
  EXPECT_FALSE(model_hub::rerank_documents(s.model, "q", kDocs, settings));
  RerankerModel down{"http://127.0.0.1:1", "", "rr"};
  auto out = model_hub::rerank_results(down, "q", kDocs, settings);
  // Only the end of the full text is compared below; the transport's own wording ahead of it can
  // vary between platforms.
  ASSERT_FALSE(out);
  // The server that does not answer is named by its setting.
  EXPECT_TRUE(out.error().full_text().ends_with(
      ". The model server named by RERANKER_ENDPOINT (http://127.0.0.1:1) failed to answer: check that it runs "
      "there, or set RERANKER_ENDPOINT to its address"))
      << out.error().full_text();
}

}  // namespace
