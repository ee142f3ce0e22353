#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "test_support/fake_http.hpp"
#include "test_support/wait.hpp"
#include "utils/http.hpp"

using namespace std::chrono_literals;
using test_support::FakeHttpServer;
using test_support::FakeResponse;
using utils::http::ErrorKind;

namespace {

const utils::http::Client& client() { return utils::http::async_client(); }

}  // namespace

TEST(HttpClient, SendsFixedUserAgentHeadersAndBody) {
  FakeHttpServer server;
  auto created = FakeResponse::text("created", 201);
  created.headers.emplace_back("X-Reply", "yes");
  server.script("POST", "/items", {created});
  utils::http::Request request;
  request.method = "POST";
  request.url = server.base_url() + "/items";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = R"({"a":1})";
  auto response = client().send(request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->body, "created");
  EXPECT_EQ(response->header("x-reply"), "yes");
  const auto seen = server.requests_to("/items");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("user-agent"), "curl/7.68.0");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].body, R"({"a":1})");
}

TEST(HttpClient, FollowsRedirectsAndReportsErrorStatusAsValue) {
  FakeHttpServer server;
  auto moved = FakeResponse::text("", 302);
  moved.headers.emplace_back("Location", "/new");
  server.script("GET", "/old", {moved});
  server.script("GET", "/new", {FakeResponse::text("missing", 404)});
  auto response = client().get(server.base_url() + "/old");
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 404);
  EXPECT_FALSE(response->success());
  EXPECT_EQ(response->body, "missing");
  EXPECT_EQ(response->effective_url, server.base_url() + "/new");
}

// An answer may pass when the service was overloaded or failing; a refused request, and a
// call the server does not implement (501), stay as they are.
TEST(HttpStatus, MayPassWhenTheServiceIsBusyOrFailingNotWhenTheCallIsMissing) {
  const struct {
    long status;
    bool may_pass;
  } rows[] = {{400, false}, {401, false}, {404, false}, {408, true}, {429, true},
              {500, true},  {501, false}, {502, true},  {503, true}, {599, true}};
  for (const auto& r : rows) EXPECT_EQ(utils::http::may_pass(r.status), r.may_pass) << r.status;
}

TEST(HttpClient, StreamsBodyChunkByChunk) {
  FakeHttpServer server;
  auto events = FakeResponse::sse({"one", "two", "three"});
  events.chunk_delay = 50ms;
  server.script("GET", "/events", {events});
  std::vector<std::string> chunks;
  long status_at_first_chunk = 0;
  utils::http::Request request;
  request.url = server.base_url() + "/events";
  auto head = client().stream(
      request,
      [&](std::string_view chunk) {
        chunks.emplace_back(chunk);
        return true;
      },
      [&](const utils::http::ResponseHead& h) {
        status_at_first_chunk = h.status;
        return true;
      });
  ASSERT_TRUE(head) << head.error().message;
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(status_at_first_chunk, 200);
  std::string all;
  for (auto& c : chunks) all += c;
  EXPECT_EQ(all, "data: one\n\ndata: two\n\ndata: three\n\n");
  EXPECT_GE(chunks.size(), 2u);
}

TEST(HttpClient, StopsWhenTheCallbackSaysSo) {
  FakeHttpServer server;
  server.script("GET", "/", {FakeResponse::text(std::string(1000, 'x'))});
  utils::http::Request request;
  request.url = server.base_url() + "/";
  auto head = client().stream(request, [](std::string_view) { return false; });
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().kind, ErrorKind::Aborted);
}

// Servers that stall: each row sets a short limit and expects the matching failure.
TEST(HttpClient, BoundedWaits) {
  // The head and a first piece of the body, then nothing until the server stops.
  FakeHttpServer server;
  FakeResponse stalled;
  stalled.chunks = {"first", "never sent"};
  stalled.chunk_delay = std::chrono::hours(1);
  server.script("GET", "/", {stalled});
  struct Row {
    const char* name;
    bool streamed;
    std::optional<std::chrono::milliseconds> timeout, idle;
    bool cancel;
    ErrorKind expected;
  };
  const Row rows[] = {
      {"whole request", false, 300ms, std::nullopt, false, ErrorKind::Timeout},
      {"idle stream", true, std::nullopt, 300ms, false, ErrorKind::Timeout},
      {"cancelled", true, std::nullopt, std::nullopt, true, ErrorKind::Cancelled},
  };
  for (const auto& row : rows) {
    std::stop_source stop;
    utils::http::Request request;
    request.url = server.base_url() + "/";
    request.timeout = row.timeout;
    request.idle_timeout = row.idle;
    request.stop = stop.get_token();
    std::jthread canceller;
    if (row.cancel)
      canceller = std::jthread([&, seen = server.requests().size()] {
        // Cancelled once the request is in flight at the server.
        test_support::wait_until([&] { return server.requests().size() > seen; }, 10s);
        stop.request_stop();
      });
    tl::expected<void, utils::http::Error> outcome;
    if (row.streamed) {
      auto r = client().stream(request, [](std::string_view) { return true; });
      if (!r) outcome = tl::unexpected(r.error());
    } else {
      auto r = client().send(request);
      if (!r) outcome = tl::unexpected(r.error());
    }
    ASSERT_FALSE(outcome) << row.name;
    EXPECT_EQ(outcome.error().kind, row.expected) << row.name << ": " << outcome.error().message;
  }
}

TEST(HttpClient, ErrorTextsMaskSecrets) {
  int port;
  {
    FakeHttpServer closed;
    port = closed.port();
  }
  utils::http::Request request;
  request.url = "http://alice:s3cret@127.0.0.1:" + std::to_string(port) + "/x?api_key=abc123&q=1";
  auto response = client().send(request);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, ErrorKind::Connect);
  EXPECT_EQ(response.error().message.find("s3cret"), std::string::npos) << response.error().message;
  EXPECT_EQ(response.error().message.find("abc123"), std::string::npos) << response.error().message;
  EXPECT_NE(response.error().message.find("alice:***@127.0.0.1"), std::string::npos) << response.error().message;
}

