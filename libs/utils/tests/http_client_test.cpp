#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "loopback_server.hpp"
#include "utils/http.hpp"
#include "utils/mask_secrets.hpp"

using namespace std::chrono_literals;
using utils::http::ErrorKind;
using utils_test::LoopbackServer;

namespace {

const utils::http::Client& client() { return utils::http::async_client(); }

}  // namespace

TEST(HttpClient, SendsFixedUserAgentHeadersAndBody) {
  std::string seen;
  LoopbackServer server([&](const std::string& request, int fd) {
    seen = request;
    LoopbackServer::write_all(fd, LoopbackServer::response(201, "created", "X-Reply: yes\r\n"));
  });
  utils::http::Request request;
  request.method = "POST";
  request.url = server.url("/items");
  request.headers = {{"Content-Type", "application/json"}};
  request.body = R"({"a":1})";
  auto response = client().send(request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->body, "created");
  EXPECT_EQ(response->header("x-reply"), "yes");
  EXPECT_NE(seen.find("POST /items HTTP/1.1"), std::string::npos);
  EXPECT_NE(seen.find("User-Agent: curl/7.68.0\r\n"), std::string::npos);
  EXPECT_NE(seen.find("Content-Type: application/json"), std::string::npos);
  EXPECT_TRUE(seen.ends_with(R"({"a":1})"));
}

TEST(HttpClient, FollowsRedirectsAndReportsErrorStatusAsValue) {
  LoopbackServer server([&](const std::string& request, int fd) {
    if (request.starts_with("GET /old")) {
      LoopbackServer::write_all(fd, LoopbackServer::response(302, "", "Location: /new\r\n"));
    } else {
      LoopbackServer::write_all(fd, LoopbackServer::response(404, "missing"));
    }
  });
  auto response = client().get(server.url("/old"));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 404);
  EXPECT_FALSE(response->success());
  EXPECT_EQ(response->body, "missing");
  EXPECT_EQ(response->effective_url, server.url("/new"));
}

TEST(HttpClient, StreamsBodyChunkByChunk) {
  LoopbackServer server([&](const std::string&, int fd) {
    LoopbackServer::write_all(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
    for (std::string piece : {"data: one\n\n", "data: two\n\n", "data: three\n\n"}) {
      char size[16];
      std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      LoopbackServer::write_all(fd, std::string(size) + piece + "\r\n");
      std::this_thread::sleep_for(50ms);
    }
    LoopbackServer::write_all(fd, "0\r\n\r\n");
  });
  std::vector<std::string> chunks;
  long status_at_first_chunk = 0;
  utils::http::Request request;
  request.url = server.url("/events");
  auto head = client().stream(
      request, [&](std::string_view chunk) { chunks.emplace_back(chunk); return true; },
      [&](const utils::http::ResponseHead& h) { status_at_first_chunk = h.status; return true; });
  ASSERT_TRUE(head) << head.error().message;
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(status_at_first_chunk, 200);
  std::string all;
  for (auto& c : chunks) all += c;
  EXPECT_EQ(all, "data: one\n\ndata: two\n\ndata: three\n\n");
  EXPECT_GE(chunks.size(), 2u);
}

TEST(HttpClient, StopsWhenTheCallbackSaysSo) {
  LoopbackServer server([&](const std::string&, int fd) {
    LoopbackServer::write_all(fd, LoopbackServer::response(200, std::string(1000, 'x')));
  });
  utils::http::Request request;
  request.url = server.url();
  auto head = client().stream(request, [](std::string_view) { return false; });
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().kind, ErrorKind::Aborted);
}

// Servers that stall: each row sets a short limit and expects the matching failure.
TEST(HttpClient, BoundedWaits) {
  LoopbackServer server([&](const std::string&, int fd) {
    LoopbackServer::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst");
    std::this_thread::sleep_for(1500ms);
  });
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
    request.url = server.url();
    request.timeout = row.timeout;
    request.idle_timeout = row.idle;
    request.stop = stop.get_token();
    std::jthread canceller;
    if (row.cancel) canceller = std::jthread([&] { std::this_thread::sleep_for(200ms); stop.request_stop(); });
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
  { LoopbackServer closed([](const std::string&, int) {}); port = closed.port(); }
  utils::http::Request request;
  request.url = "http://alice:s3cret@127.0.0.1:" + std::to_string(port) + "/x?api_key=abc123&q=1";
  auto response = client().send(request);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, ErrorKind::Connect);
  EXPECT_EQ(response.error().message.find("s3cret"), std::string::npos) << response.error().message;
  EXPECT_EQ(response.error().message.find("abc123"), std::string::npos) << response.error().message;
  EXPECT_NE(response.error().message.find("alice:***@127.0.0.1"), std::string::npos) << response.error().message;
}

TEST(MaskSecrets, Table) {
  const std::pair<const char*, const char*> rows[] = {
      {"postgres://user:pw@localhost:5432/db", "postgres://user:***@localhost:5432/db"},
      {"https://token@host/path", "https://***@host/path"},
      {"see http://a:b@h/x?api_key=K&x=1 and more", "see http://a:***@h/x?api_key=***&x=1 and more"},
      {"https://h/?API_KEY=zz", "https://h/?API_KEY=***"},
      {"https://h/p?my_api_key=keep", "https://h/p?my_api_key=keep"},
      {"no secrets here: https://host/a@b", "no secrets here: https://host/a@b"},
      {"", ""},
  };
  for (const auto& [input, expected] : rows) EXPECT_EQ(utils::mask_secrets(input), expected) << input;
}
