/*
 * Checks the fake HTTP server from the outside, with real curl requests to its base url. Each test
 * scripts answers by method and path, calls fetch and compares the reply; the first also reads
 * back what the server recorded. fetch sends the same bearer header every time and hands curl's
 * result, the status and the body back in one Reply.
 */
#include <curl/curl.h>

#include <gtest/gtest.h>

#include "test_support/fake_http.hpp"

namespace {

using test_support::FakeHttpServer;
using test_support::FakeResponse;

struct Reply {
  CURLcode code;
  long status = 0;
  std::string body;
};

// curl may deliver a body in several pieces; returning fewer bytes than given would make it abort
// the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// An empty post sends a GET. The status stays 0 when no response came, so the fault tests look at
// the code.
Reply fetch(const std::string& url, const std::string& post = "", long timeout_ms = 5000) {
  Reply reply;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_slist* headers = curl_slist_append(nullptr, "Authorization: Bearer k1");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (!post.empty()) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post.c_str());
  reply.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return reply;
}

TEST(FakeHttpServer, ScriptedAnswersAreRecordedAndTheLastRepeats) {
  FakeHttpServer server;
  server.script("POST", "/v1/embeddings", {FakeResponse::json("{\"error\":\"busy\"}", 429), FakeResponse::json("{}")});
  // The route matches without the query, which is recorded apart.
  auto first = fetch(server.base_url() + "/v1/embeddings?x=1", "{\"input\":[\"a\"]}");
  auto second = fetch(server.base_url() + "/v1/embeddings", "{}");
  // The script has two answers, so the third request gets the last one, 200, again.
  auto third = fetch(server.base_url() + "/v1/embeddings", "{}");
  EXPECT_EQ(first.status, 429);
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(third.status, 200);
  auto recorded = server.requests_to("/v1/embeddings");
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[0].query, "x=1");
  EXPECT_EQ(recorded[0].body, "{\"input\":[\"a\"]}");
  EXPECT_EQ(recorded[0].header("authorization"), "Bearer k1");
  EXPECT_EQ(fetch(server.base_url() + "/elsewhere").status, 404);
}

TEST(FakeHttpServer, FaultsReachTheClient) {
  FakeHttpServer server;
  FakeResponse hang;
  hang.fault = FakeResponse::Fault::Hang;
  FakeResponse drop;
  drop.fault = FakeResponse::Fault::CloseBeforeResponse;
  FakeResponse broken = FakeResponse::sse({"{\"a\":1}", "{\"a\":2}"});
  broken.fault = FakeResponse::Fault::CloseMidBody;
  server.script("GET", "/hang", {hang});
  server.script("GET", "/drop", {drop});
  server.script("GET", "/broken", {broken});
  server.script("GET", "/stream", {FakeResponse::sse({"{\"a\":1}", "[DONE]"})});

  // 300 ms instead of the default 5000 keeps the wait for the hanging answer short.
  EXPECT_EQ(fetch(server.base_url() + "/hang", "", 300).code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_NE(fetch(server.base_url() + "/drop").code, CURLE_OK);
  auto partial = fetch(server.base_url() + "/broken");
  EXPECT_NE(partial.code, CURLE_OK);
  // Of the two scripted events only the first arrives, so the cut falls between them.
  EXPECT_EQ(partial.body, "data: {\"a\":1}\n\n");
  auto stream = fetch(server.base_url() + "/stream");
  EXPECT_EQ(stream.code, CURLE_OK);
  EXPECT_EQ(stream.body, "data: {\"a\":1}\n\ndata: [DONE]\n\n");
}

TEST(FakeHttpServer, FallbackAnswersWhatNoRouteMatches) {
  FakeHttpServer server;
  server.script("GET", "/known", {FakeResponse::text("route")});
  // The target holds the path with its query, as the expected text below shows.
  server.fallback([](const test_support::FakeRequest& r) { return FakeResponse::text("fallback " + r.target, 203); });
  EXPECT_EQ(fetch(server.base_url() + "/known").body, "route");
  auto other = fetch(server.base_url() + "/any/where?q=1");
  EXPECT_EQ(other.status, 203);
  EXPECT_EQ(other.body, "fallback /any/where?q=1");
}

}  // namespace
