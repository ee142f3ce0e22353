// The routing layer on its own: matching and nesting, streamed bodies, form and query
// readers, paging records.
#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <tuple>

#include "server/middlewares/cors.hpp"
#include "server/pagination.hpp"
#include "server/request/extractor.hpp"
#include "server/router.hpp"
#include "test_app.hpp"

namespace {

using namespace server;
using server::http::verb;

// The text is captured by value because the handler outlives this call inside the router. Captured
// path parameters are appended as " name=value", so the reply shows both which route won and what
// it captured: /{id}/pages/{page} on 7/pages/3 answers "page id=7 page=3".
Handler answer(std::string text) {
  return [text](RequestContext& ctx) -> asio::awaitable<Response> {
    std::string body = text;
    for (const auto& [k, v] : ctx.params) body += " " + k + "=" + v;
    co_return text_response(http::status::ok, body);
  };
}

// Joins status and body so that one string comparison covers both. A reply with an empty body
// keeps the separating space, which is why the expected misses read "404 " with a trailing blank.
std::string body_of(const Router& r, verb m, const std::string& target) {
  auto resp = call_blocking(r, make_request(m, target));
  return std::to_string(static_cast<unsigned>(resp.status())) + " " + resp.body();
}

// The parameter route /{id} is registered before the literal /list, and /list must still win, so
// the order of registration does not decide a match.
TEST(Router, MatchingPrefersLiteralsThenParametersThenCatchAll) {
  Router group;
  group.route("/", {verb::get}, answer("root"));
  group.route("/{id}", {verb::get}, answer("one"));
  group.route("/list", {verb::get, verb::post}, answer("list"));
  group.route("/{id}/pages/{page}", {verb::get}, answer("page"));
  group.route("/files/{*rest}", {verb::get}, answer("files"));
  Router r;
  // The same group is mounted twice, which shows that nesting leaves it usable. Its "/" route
  // lands on the prefix itself: /v1/api/doc answers, while /v1/api/doc/ with a trailing slash is a
  // miss.
  r.nest("/v1/api/doc", group);
  r.nest("//user", group);  // an unset base path yields a doubled slash

  // Percent-decoding must come after the path is split into segments: a%2Fb stays one segment and
  // yields id=a/b. Decoding first would give two segments and no match. The catch-all, in
  // contrast, takes a/b/c.txt with its slashes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/v1/api/doc", "200 root"},
      {"/v1/api/doc/list", "200 list"},
      {"/v1/api/doc/42", "200 one id=42"},
      {"/v1/api/doc/a%2Fb", "200 one id=a/b"},
      {"/v1/api/doc/7/pages/3", "200 page id=7 page=3"},
      {"/v1/api/doc/files/a/b/c.txt", "200 files rest=a/b/c.txt"},
      {"/v1/api/doc/7/pages", "404 "},
      {"/v1/api/doc/", "404 "},
      {"//user/list", "200 list"},
      {"/user/list", "404 "},
  };
  for (const auto& [target, expected] : cases) EXPECT_EQ(body_of(r, verb::get, target), expected) << target;
  // A known path with an unregistered method is 405, not 404, and Allow lists the methods in the
  // order given, with HEAD added although the route named GET and POST alone.
  auto resp = call_blocking(r, make_request(verb::delete_, "/v1/api/doc/list"));
  EXPECT_EQ(static_cast<unsigned>(resp.status()), 405u);
  EXPECT_EQ(resp.header(http::field::allow), "GET,POST,HEAD");
}

TEST(Router, LayersWrapRoutesAddedBeforeThemInOrder) {
  std::vector<std::string> seen;
  // The middleware records its name before it awaits the next handler, so the order in seen is the
  // order of entry from the outside in. It holds seen by reference, so seen is declared before the
  // router that keeps the middleware.
  auto mark = [&seen](std::string name) -> Middleware {
    return [&seen, name](RequestContext& ctx, const Handler& next) -> asio::awaitable<Response> {
      seen.push_back(name);
      co_return co_await next(ctx);
    };
  };
  Router r;
  r.route("/a", {verb::get}, answer("a"));
  r.layer(mark("inner"));
  // /b is added between the two layers, so it is wrapped by the second one alone; /a, added before
  // both, passes through both, with the later layer outermost.
  r.route("/b", {verb::get}, answer("b"));
  r.layer(mark("outer"));
  call_blocking(r, make_request(verb::get, "/a"));
  EXPECT_EQ(seen, (std::vector<std::string>{"outer", "inner"}));
  seen.clear();
  call_blocking(r, make_request(verb::get, "/b"));
  EXPECT_EQ(seen, (std::vector<std::string>{"outer"}));
  seen.clear();
  // An unmatched path still runs through both layers, so a layer also sees the requests that no
  // route answers.
  call_blocking(r, make_request(verb::get, "/missing"));
  EXPECT_EQ(seen, (std::vector<std::string>{"outer", "inner"}));
}

TEST(Router, ThrowingHandlerAnswers500) {
  Router r;
  // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
  // exception is then raised when the awaitable is awaited, not when the handler is called.
  r.route("/boom", {verb::get}, [](RequestContext&) -> asio::awaitable<Response> {
    throw std::runtime_error("boom");
    co_return empty_response(http::status::ok);
  });
  EXPECT_EQ(static_cast<unsigned>(call_blocking(r, make_request(verb::get, "/boom")).status()), 500u);
}

TEST(Router, StreamedBodyArrivesChunkByChunkAfterTheHead) {
  Router r;
  r.route("/events", {verb::get}, [](RequestContext&) -> asio::awaitable<Response> {
    auto ex = co_await asio::this_coro::executor;
    auto channel = make_body_channel(ex);
    // The producer runs as its own coroutine, so the handler can return the head while chunks are
    // still being sent. It captures the channel by value because it goes on after the handler has
    // finished.
    asio::co_spawn(
        ex,
        [channel]() -> asio::awaitable<void> {
          for (int i = 0; i < 3; ++i) {
            co_await channel->async_send({}, sse_data_frame("{\"n\":" + std::to_string(i) + "}"), asio::use_awaitable);
          }
          // Ending the body is what gives the reader an error code; the reading loop below has no
          // other way out.
          co_await end_body(*channel);
        },
        asio::detached);
    co_return stream_response(http::status::ok, "text/event-stream", channel);
  });
  // The layer is added after the route so that it wraps it; the header check below shows that a
  // streamed reply gets its CORS header too.
  r.layer(middlewares::cors::cors_layer());

  asio::io_context io;
  std::vector<std::string> chunks;
  Response head;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // Awaiting the call yields the head alone. The chunks are read afterwards from its stream,
        // where as_tuple turns the end of the channel into a value to test instead of an
        // exception.
        head = co_await r.call(make_request(verb::get, "/events"));
        while (true) {
          // Named, not bound: g++ 12 mis-destroys a structured binding of a co_await result.
          auto awaited_ec = co_await head.stream->async_receive(asio::as_tuple(asio::use_awaitable));
          auto& ec = std::get<0>(awaited_ec);
          auto& chunk = std::get<1>(awaited_ec);
          if (ec) break;
          chunks.push_back(chunk);
        }
      },
      asio::detached);
  io.run();
  EXPECT_EQ(head.header(http::field::content_type), "text/event-stream");
  EXPECT_EQ(head.header(http::field::access_control_allow_origin), "*");
  EXPECT_EQ(chunks, (std::vector<std::string>{"data: {\"n\":0}\n\n", "data: {\"n\":1}\n\n", "data: {\"n\":2}\n\n"}));
  // A line break inside the data must not end the event, so each line gets its own "data: " prefix
  // and the blank line comes last.
  EXPECT_EQ(sse_data_frame("a\nb"), "data: a\ndata: b\n\n");
}

TEST(Extractors, MultipartFormParts) {
  RequestContext ctx;
  ctx.request = make_request(verb::post, "/upload", {{"Content-Type", "multipart/form-data; boundary=XyZ"}},
                             "--XyZ\r\nContent-Disposition: form-data; name=\"kb_id\"\r\n\r\n42\r\n"
                             "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.pdf\"\r\n"
                             "Content-Type: application/pdf\r\n\r\n%PDF\r\nbinary\r\n--XyZ--\r\n");
  // The second part holds a CRLF inside its data, which must survive: a part ends at a CRLF
  // followed by the boundary, not at a bare line break.
  auto parts = request::extractor::multipart_form(ctx);
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].name, "kb_id");
  EXPECT_EQ((*parts)[0].data, "42");
  EXPECT_EQ((*parts)[1].file_name, "a.pdf");
  EXPECT_EQ((*parts)[1].content_type, "application/pdf");
  EXPECT_EQ((*parts)[1].data, "%PDF\r\nbinary");

  struct Refused {
    std::string content_type, body;
    unsigned status;
    std::string text;
  };
  // A wrong media type and a missing boundary share one text. The last body is 1048577 bytes, one
  // over the limit of 1 << 20, and also lacks any boundary line, so its 413 shows that size is
  // judged before content.
  const std::vector<Refused> refused = {
      {"text/plain", "x", 400, "Invalid `boundary` for `multipart/form-data` request"},
      {"multipart/form-data", "x", 400, "Invalid `boundary` for `multipart/form-data` request"},
      {"multipart/form-data; boundary=XyZ", "--XyZ\r\nno end", 400, "Error parsing `multipart/form-data` request"},
      {"multipart/form-data; boundary=XyZ", std::string((1u << 20) + 1, 'x'), 413,
       "Failed to buffer the request body: length limit exceeded"},
  };
  for (const auto& c : refused) {
    RequestContext bad;
    bad.body_limit = 1u << 20;
    bad.request = make_request(verb::post, "/upload", {{"Content-Type", c.content_type}}, c.body);
    auto r = request::extractor::multipart_form(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(static_cast<unsigned>(r.error().status()), c.status);
    EXPECT_EQ(r.error().body(), c.text);
  }
}

TEST(Extractors, QueryPairs) {
  RequestContext ctx;
  // A plus sign decodes to a space, %21 to an exclamation mark, and a name without an equals sign
  // gets an empty value. The pairs keep their order in the URL.
  ctx.request = make_request(verb::get, "/list?q=a+b%21&page=2&flag");
  auto pairs = request::extractor::query_pairs(ctx);
  ASSERT_TRUE(pairs);
  EXPECT_EQ(*pairs, (std::vector<std::pair<std::string, std::string>>{{"q", "a b!"}, {"page", "2"}, {"flag", ""}}));
  ctx.request = make_request(verb::get, "/list?q=%zz");
  auto bad = request::extractor::query_pairs(ctx);
  ASSERT_FALSE(bad);
  EXPECT_EQ(static_cast<unsigned>(bad.error().status()), 400u);
}

TEST(Pagination, RequestRecordReadsWholeNumbersOnly) {
  using request::page::Pagination;
  // A missing key and an explicit null both leave the field unset, so callers need not tell them
  // apart.
  auto p = nlohmann::json::parse("{}").get<Pagination>();
  EXPECT_FALSE(p.page);
  EXPECT_FALSE(p.page_size);
  p = nlohmann::json::parse(R"({"page": null, "page_size": null})").get<Pagination>();
  EXPECT_FALSE(p.page);
  p = nlohmann::json::parse(R"({"page": 2})").get<Pagination>();
  EXPECT_EQ(p.page, 2);
  EXPECT_FALSE(p.page_size);
  // The last value is 2^63, one more than a signed 64-bit integer holds; it has to throw, not wrap
  // to a negative size.
  for (const char* bad : {R"({"page": "2"})", R"({"page": 2.5})", R"({"page_size": 9223372036854775808})"}) {
    EXPECT_THROW((void)nlohmann::json::parse(bad).get<Pagination>(), nlohmann::json::exception) << bad;
  }
  // The offset counts the rows before the page: (3 - 1) * 20 = 40.
  auto resolved = Pagination{3, 20}.resolve(1, 10, 1000);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->offset, 40);
  EXPECT_FALSE((Pagination{0, 10}.resolve(1, 10, 1000)));
  EXPECT_FALSE((Pagination{1, 1001}.resolve(1, 10, 1000)));
  // (INT64_MAX - 1) * 1000 does not fit in 64 bits, so the offset stops at the maximum.
  auto huge = Pagination{INT64_MAX, 1000}.resolve(1, 10, 1000);
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->offset, INT64_MAX);  // saturates instead of wrapping
  // Where resolve refuses a value out of range, clamp moves it to the nearest bound: -5 becomes 1
  // and 5000 becomes 1000.
  auto clamped = Pagination{-5, 5000}.clamp(1, 10, 1000);
  EXPECT_EQ(clamped.page, 1);
  EXPECT_EQ(clamped.page_size, 1000);
}

TEST(Pagination, ReplyRecordIsWrittenInFieldOrder) {
  response::pagination::Pagination p{1, 10, 0, 0};
  // ordered_json keeps the order in which keys are inserted, while plain nlohmann::json sorts
  // them. The envelope below depends on this, since "success" comes before "data".
  EXPECT_EQ(nlohmann::ordered_json(p).dump(), R"({"page":1,"page_size":10,"total":0,"total_pages":0})");
  auto env = response::success(p, "ok").into_response();
  EXPECT_EQ(
      env.body(),
      R"({"success":true,"data":{"page":1,"page_size":10,"total":0,"total_pages":0},"message":"ok","error":null})");
  // An empty optional is written as null, so the data key is present in the reply even without a
  // value.
  auto none = response::success(std::optional<int>(), "nothing").into_response();
  EXPECT_EQ(none.body(), R"({"success":true,"data":null,"message":"nothing","error":null})");
}

}  // namespace
