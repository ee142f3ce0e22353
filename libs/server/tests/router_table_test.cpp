// Requests through the assembled router: (method, path, headers, body) -> (status, exact
// body), with the number of error-response log lines each request leaves.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/request/extractor.hpp"
#include "server/response.hpp"
#include "test_app.hpp"

namespace {

namespace fs = std::filesystem;
using namespace server;
using server::http::verb;

// The body type of the two body-reading routes below: one text and one number are enough to
// provoke a missing field and a wrong type.
struct Probe {
  std::string name;
  std::int64_t count = 0;
};
// Both body routes use this one reader, so their refusals differ only in how the extractor wraps
// the message.
utils::strict_json::Result<Probe> read_probe(const utils::strict_json::Value& value) {
  namespace sj = utils::strict_json;
  Probe p;
  // The callback gets the position of a field in this list, 0 for name and 1 for count, so the
  // list and the branches must be changed together. A body without count is refused with "missing
  // field `count`".
  auto read = sj::read_struct(value, "Probe", {{"name"}, {"count"}},
                              [&](std::size_t i, const sj::Value& field) -> sj::Result<void> {
                                if (i == 0) {
                                  auto name = sj::read_string(field);
                                  // The field name goes in front of the reader's message:
                                  // {"name":7,"count":2} ends in "name: invalid type: integer `7`,
                                  // expected a string". The position at the end of the reply,
                                  // column 9, is that of the 7.
                                  if (!name) return tl::unexpected("name: " + name.error());
                                  p.name = std::move(*name);
                                } else {
                                  auto count = sj::read_i64(field);
                                  // For "count":"2" the reply says "count: invalid type: string
                                  // "2", expected i64"; a quoted number is not converted.
                                  if (!count) return tl::unexpected("count: " + count.error());
                                  p.count = *count;
                                }
                                return {};
                              });
  if (!read) return tl::unexpected(read.error());
  return p;
}
// Found by nlohmann through argument-dependent lookup when a Probe is turned into JSON.
// ordered_json keeps the order of insertion, so name comes before count, as the exact bodies in
// the table require.
void to_json(nlohmann::ordered_json& j, const Probe& p) { j = {{"name", p.name}, {"count", p.count}}; }

Operation op(std::string path, verb method) {
  Operation o;
  o.path = std::move(path);
  o.methods = {method};
  // Braced pairs that begin with a string become object members, so this is the smallest entry
  // with a tag and a 200 response.
  o.operation = {{"tags", {"Test"}}, {"responses", {{"200", {{"description", ""}}}}}};
  return o;
}

// Routes of the kinds the route groups use, mounted below the base path.
ApiRouter probe_routes() {
  ApiRouter g;
  // The extractor yields either a Probe or a finished refusal. A refusal is returned as it is,
  // already in the JSON envelope with its own status: 400, 413, 415 or 422 in the table.
  g.routes(op("/echo", verb::post), [](RequestContext& ctx) -> asio::awaitable<Response> {
    auto probe = request::extractor::strict_body(ctx, read_probe);
    if (!probe) co_return probe.error();
    co_return response::success(*probe, "echoed").into_response();
  });
  // The same route with the plain extractor: the same statuses and messages, but as bare text
  // without the envelope.
  g.routes(op("/plain", verb::post), [](RequestContext& ctx) -> asio::awaitable<Response> {
    auto probe = request::extractor::plain_strict_body(ctx, read_probe);
    if (!probe) co_return probe.error();
    co_return response::success(*probe, "echoed").into_response();
  });
  g.routes(op("/forbidden", verb::get), [](RequestContext&) -> asio::awaitable<Response> {
    co_return response::permission_denied().into_response();
  });
  // Two texts go in and only the first may come out: the table expects a body with "Failed to load
  // the list" and nothing of the connection message.
  g.routes(op("/context", verb::get), [](RequestContext&) -> asio::awaitable<Response> {
    co_return RespError::with_context(http::status::internal_server_error, "Failed to load the list",
                                      "connection reset by peer")
        .into_response();
  });
  // A success other than 200 with an empty body; it shows that the error log line goes by "not
  // 200" and not by failure.
  g.routes(op("/created", verb::post),
           [](RequestContext&) -> asio::awaitable<Response> { co_return empty_response(http::status::created); });
  // The parameter can be dereferenced because the route matches only with an id in the path. It
  // arrives percent-decoded: items/a%20b gives "a b".
  g.routes(op("/items/{id}", verb::get), [](RequestContext& ctx) -> asio::awaitable<Response> {
    co_return response::success(*ctx.param("id"), "item").into_response();
  });
  ApiRouter root = server_test::whoami_routes();
  // Puts the prefix in front of the routes of g only. The whoami route belongs to root itself and
  // keeps the path it was defined with.
  root.nest("/v1/api/probe", g);
  return root;
}

// Rows fill this by position, so a new member belongs at the end with a default, like the two
// flags. A row ending in 0, false, true has no log line, uses keys and compares only the start of
// the body.
struct Case {
  const char* name;
  verb method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  unsigned status;
  std::string expected_body;  // exact, unless `prefix`
  // The number of "Non-200 Response" lines the request must leave, which is not the same as
  // whether it failed: a 401 leaves none, a 201 leaves one.
  int error_lines;
  bool key_less = false;
  bool prefix = false;
};

const std::string kKey = "VM-abcdefghijklmnopqrstuvwxyz012345";
const std::string kAdminKey = "VM-adminadminadminadminadminadmin01";

// Written as text, not built as JSON, so that the member order is fixed for exact comparison. The
// message is dumped and so escaped, turning "2" into \"2\"; the reason is inserted as it is and
// must hold no quotes or backslashes.
std::string envelope_error(const std::string& message, unsigned code, const std::string& reason) {
  return R"({"success":false,"data":null,"message":)" + nlohmann::json(message).dump() + R"(,"error":{"code":)" +
         std::to_string(code) + R"(,"message":")" + reason + R"("}})";
}

// A missing, a malformed and an unknown key all get this same answer, so a caller cannot tell from
// the body which of them it was.
const std::string kUnauthorized = envelope_error("API key error. Invalid or missing API key", 401, "Unauthorized");

// gtest creates a new fixture for each test, so changes to the settings or the lookup end with the
// test that made them.
class RouterTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id separates test processes running side by side. Tests within one process reuse
    // the name one after another, which works because TearDown removes the folder.
    dir_ = fs::temp_directory_path() / ("server-table-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "files" / "docs");
    std::ofstream(dir_ / "files" / "hello.txt") << "hello static";
    std::ofstream(dir_ / "files" / "docs" / "index.html") << "<p>index</p>";
    // Lies one level above the served folder. The dot-dot cases would reach this real file if the
    // path were not confined, so their 404 means refusal and not mere absence.
    std::ofstream(dir_ / "secret.txt") << "outside";
    // The link sits inside the served folder but points out of it, a way out that has no ".." in
    // the request path.
    fs::create_symlink(dir_ / "secret.txt", dir_ / "files" / "link.txt");
    // The served folder is "files" below this directory: /static/hello.txt answers with the
    // content of files/hello.txt.
    config_.edit([&](conf::Config& c) { c.local_file_dir = dir_.string(); });
    lookup_ = std::make_shared<server_test::StubLookup>();
    // User id and system administrator flag of the key's owner. The whoami cases give them back as
    // "user_id":7 and "system_admin":false.
    lookup_->keys[kKey] = {7, false};
    lookup_->keys[kAdminKey] = {1, true};
    // The user that requests act as in key-less mode; the whoami route then reports user 1 as an
    // administrator.
    lookup_->admin_id = 1;
    auto built = build_app(AppState{ChatManager(), {}, lookup_}, config_.source(), probe_routes());
    router_ = std::make_unique<Router>(std::move(built.first));
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Reads only the method, target, headers and body of a case. Tests that call it directly may
  // therefore put anything in the expected fields, and several leave the status at 0.
  Response call(const Case& c) {
    Request req{c.method, c.target, 11};
    // insert adds a header even if the name is already there, where set would replace it. The case
    // with two Authorization headers depends on both being sent.
    for (const auto& [k, v] : c.headers) req.insert(k, v);
    req.body() = c.body;
    // Sets the payload headers from the body, so it has to run after the body is assigned.
    req.prepare_payload();
    return call_blocking(*router_, std::move(req));
  }

  fs::path dir_;
  server_test::TestConfig config_;
  std::shared_ptr<server_test::StubLookup> lookup_;
  // Declared after the settings and the lookup, so it is destroyed before them.
  std::unique_ptr<Router> router_;
};

TEST_F(RouterTable, RequestsGetTheirStatusBodyAndLogLines) {
  const std::vector<std::pair<std::string, std::string>> key{{"Authorization", kKey}};
  const std::vector<std::pair<std::string, std::string>> bearer{{"Authorization", "Bearer " + kKey}};
  const std::vector<std::pair<std::string, std::string>> json_key{{"Authorization", kKey},
                                                                  {"Content-Type", "application/json"}};
  const std::string mib(1u << 20, ' ');
  // A valid JSON object of exactly 1 MiB, and one byte more.
  std::string exact = R"({"name":"x","count":1})";
  // The object takes 22 bytes, so 1,048,554 blanks bring it to 1,048,576. Blanks after a JSON
  // value are allowed, which lets this body through with 200; the next one, at 1,048,577 bytes,
  // gets 413.
  exact += std::string((1u << 20) - exact.size(), ' ');
  const std::string over = exact + " ";

  // Refusals by the key check, 401 or 500, expect no log line, since they never reach the layer
  // that writes it; an answer from a route or a missing route leaves one unless it is 200. Rows
  // share the router and run in order, with the key-less flag set anew for each.
  const std::vector<Case> cases = {
      // Open routes and the methods they admit.
      {"health", verb::get, "/api/health", {}, "", 200, "ok", 0},
      {"health head", verb::head, "/api/health", {}, "", 200, "", 0},
      {"health post without key", verb::post, "/api/health", {}, "", 401, kUnauthorized, 0},
      {"health post with key", verb::post, "/api/health", key, "", 405, "", 1},
      {"openapi json open", verb::get, "/api-docs/openapi.json", {}, "", 200, R"({"openapi":"3.1.0")", 0, false, true},
      {"docs open", verb::get, "/docs", {}, "", 200, "<!doctype html>", 0, false, true},
      {"below docs needs key", verb::get, "/docs/more", {}, "", 401, kUnauthorized, 0},
      {"favicon passes, no route", verb::get, "/favicon.ico", {}, "", 404, "", 1},
      {"user creation open, body read",
       verb::post,
       "/v1/api/user/new",
       {},
       "",
       415,
       "Expected request with `Content-Type: application/json`",
       1},
      {"user creation prefix is not open", verb::post, "/v1/api/user/new/x", {}, "", 401, kUnauthorized, 0},
      {"user creation by GET is not open", verb::get, "/v1/api/user/new", {}, "", 401, kUnauthorized, 0},
      {"login open, body read",
       verb::post,
       "/v1/api/user/auth/login",
       {},
       "",
       415,
       "Expected request with `Content-Type: application/json`",
       1},
      {"swagger needs key", verb::get, "/swagger-ui", {}, "", 401, kUnauthorized, 0},
      {"swagger redirects", verb::get, "/swagger-ui", key, "", 303, "", 1},
      {"hi needs key", verb::get, "/hi", {}, "", 401, kUnauthorized, 0},
      // Key forms.
      {"bare key", verb::get, "/hi", key, "", 200, R"({"say":"Hi! I'm Dunmarsh!"})", 0},
      {"bearer key", verb::get, "/hi", bearer, "", 200, R"({"say":"Hi! I'm Dunmarsh!"})", 0},
      {"lower-case bearer", verb::get, "/hi", {{"Authorization", "bearer " + kKey}}, "", 401, kUnauthorized, 0},
      {"bearer two blanks", verb::get, "/hi", {{"Authorization", "Bearer  " + kKey}}, "", 401, kUnauthorized, 0},
      {"unknown key", verb::get, "/hi", {{"Authorization", "VM-unknown"}}, "", 401, kUnauthorized, 0},
      {"byte above 0x7e", verb::get, "/hi", {{"Authorization", kKey + "\xc3\xa9"}}, "", 401, kUnauthorized, 0},
      {"first header counts",
       verb::get,
       "/hi",
       {{"Authorization", "VM-unknown"}, {"Authorization", kKey}},
       "",
       401,
       kUnauthorized,
       0},
      {"key check fails",
       verb::get,
       "/hi",
       {{"Authorization", "VM-fail"}},
       "",
       500,
       envelope_error("Database error: query db error: connection refused", 500, "Internal Server Error"),
       0},
      {"caller attached", verb::get, "/v1/api/probe/whoami", key, "", 200,
       R"({"success":true,"data":{"user_id":7,"system_admin":false},"message":"caller","error":null})", 0},
      {"open route carries no caller", verb::get, "/api/health", key, "", 200, "ok", 0},
      // Key-less mode.
      {"key-less acts as Admin",
       verb::get,
       "/v1/api/probe/whoami",
       {},
       "",
       200,
       R"({"success":true,"data":{"user_id":1,"system_admin":true},"message":"caller","error":null})",
       0,
       true},
      {"key-less ignores the header", verb::get, "/v1/api/probe/whoami", key, "", 200,
       R"({"success":true,"data":{"user_id":1,"system_admin":true},"message":"caller","error":null})", 0, true},
      // Unmatched paths and methods.
      {"no route", verb::get, "/nope", key, "", 404, "", 1},
      {"no route with query", verb::get, "/nope?page=2", key, "", 404, "", 1},
      {"method not allowed", verb::delete_, "/hi", key, "", 405, "", 1},
      {"path parameter", verb::get, "/v1/api/probe/items/a%20b", key, "", 200,
       R"({"success":true,"data":"a b","message":"item","error":null})", 0},
      // Cross-origin preflight: answered before authentication and logging.
      {"preflight without key", verb::options, "/v1/api/probe/echo", {}, "", 200, "", 0},
      {"preflight on unknown path", verb::options, "/nope", {}, "", 200, "", 0},
      // Envelope errors of handlers.
      {"permission denied", verb::get, "/v1/api/probe/forbidden", key, "", 403,
       R"({"success":false,"data":null,"message":"Permission denied.","error":{"code":403,"message":"Forbidden"}})", 1},
      {"context message only", verb::get, "/v1/api/probe/context", key, "", 500,
       envelope_error("Failed to load the list", 500, "Internal Server Error"), 1},
      {"201 is logged", verb::post, "/v1/api/probe/created", key, "", 201, "", 1},
      // Body refusals of the envelope reader.
      {"json accepted", verb::post, "/v1/api/probe/echo", json_key, R"({"name":"a","count":2})", 200,
       R"({"success":true,"data":{"name":"a","count":2},"message":"echoed","error":null})", 0},
      {"json suffix type accepted",
       verb::post,
       "/v1/api/probe/echo",
       {{"Authorization", kKey}, {"Content-Type", "application/problem+json; charset=utf-8"}},
       R"({"name":"a","count":2})",
       200,
       R"({"success":true,"data":{"name":"a","count":2},"message":"echoed","error":null})",
       0},
      {"text/plain",
       verb::post,
       "/v1/api/probe/echo",
       {{"Authorization", kKey}, {"Content-Type", "text/plain"}},
       R"({"name":"a","count":2})",
       415,
       envelope_error("Expected request with `Content-Type: application/json`", 415, "Unsupported Media Type"),
       1},
      {"no content type", verb::post, "/v1/api/probe/echo", key, "{}", 415,
       envelope_error("Expected request with `Content-Type: application/json`", 415, "Unsupported Media Type"), 1},
      {"invalid json", verb::post, "/v1/api/probe/echo", json_key, "{nope", 400,
       envelope_error("Failed to parse the request body as JSON: syntax error while parsing object key - invalid "
                      "literal; expected string literal at line 1 column 3",
                      400, "Bad Request"),
       1},
      {"text after the value", verb::post, "/v1/api/probe/echo", json_key, "{\"name\":\"a\",\"count\":2}\n x", 400,
       envelope_error("Failed to parse the request body as JSON: trailing characters at line 2 column 2", 400,
                      "Bad Request"),
       1},
      {"missing field", verb::post, "/v1/api/probe/echo", json_key, R"({"name":"a"})", 422,
       envelope_error(
           "Failed to deserialize the JSON body into the target type: missing field `count` at line 1 column 12", 422,
           "Unprocessable Entity"),
       1},
      {"wrong type", verb::post, "/v1/api/probe/echo", json_key, R"({"name":"a","count":"2"})", 422,
       envelope_error("Failed to deserialize the JSON body into the target type: count: invalid type: string \"2\", "
                      "expected i64 at line 1 column 23",
                      422, "Unprocessable Entity"),
       1},
      {"exactly the limit", verb::post, "/v1/api/probe/echo", json_key, exact, 200,
       R"({"success":true,"data":{"name":"x","count":1},"message":"echoed","error":null})", 0},
      {"one byte over the limit", verb::post, "/v1/api/probe/echo", json_key, over, 413,
       envelope_error("Failed to buffer the request body: length limit exceeded", 413, "Payload Too Large"), 1},
      // The framework's plain reader answers in plain text.
      {"plain reader, text/plain",
       verb::post,
       "/v1/api/probe/plain",
       {{"Authorization", kKey}, {"Content-Type", "text/plain"}},
       "{}",
       415,
       "Expected request with `Content-Type: application/json`",
       1},
      {"plain reader, over the limit", verb::post, "/v1/api/probe/plain", json_key, over, 413,
       "Failed to buffer the request body: length limit exceeded", 1},
      {"plain reader, wrong type", verb::post, "/v1/api/probe/plain", json_key, R"({"name":7,"count":2})", 422,
       "Failed to deserialize the JSON body into the target type: name: invalid type: integer `7`, expected a string at "
       "line 1 column 9",
       1},
      // Static files: confined to their folder.
      {"static file", verb::get, "/static/hello.txt", {}, "", 200, "hello static", 0},
      {"static head needs key", verb::head, "/static/hello.txt", {}, "", 401, "", 0},
      {"static head", verb::head, "/static/hello.txt", key, "", 200, "", 0},
      {"static missing", verb::get, "/static/missing.txt", {}, "", 404, "", 1},
      {"static dot-dot", verb::get, "/static/../secret.txt", {}, "", 404, "", 1},
      {"static encoded dot-dot", verb::get, "/static/%2e%2e/secret.txt", {}, "", 404, "", 1},
      {"static encoded slash dot-dot", verb::get, "/static/docs%2f..%2f..%2fsecret.txt", {}, "", 404, "", 1},
      {"static link leaving the folder", verb::get, "/static/link.txt", {}, "", 404, "", 1},
      {"static directory index", verb::get, "/static/docs/", {}, "", 200, "<p>index</p>", 0},
      {"static directory redirect", verb::get, "/static/docs", {}, "", 307, "", 1},
      {"static-like path is not open", verb::get, "/staticfile", {}, "", 401, kUnauthorized, 0},
      {"static post", verb::post, "/static/hello.txt", key, "", 405, "", 1},
  };

  server_test::LogCapture logs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set for each case, true or false, so a key-less row does not open the rows after it. The
    // router picks up the change without being built again.
    config_.edit([&](conf::Config& cfg) { cfg.disable_key = c.key_less; });
    // One capture serves the whole loop, so lines of earlier requests must go before the next is
    // counted.
    logs.clear();
    Response r = call(c);
    EXPECT_EQ(static_cast<unsigned>(r.status()), c.status);
    // For documents too large or too changeable to spell out. The failure message is cut to 300
    // bytes for the same reason.
    if (c.prefix) {
      EXPECT_EQ(r.body().substr(0, c.expected_body.size()), c.expected_body) << r.body().substr(0, 300);
    } else {
      EXPECT_EQ(r.body(), c.expected_body);
    }
    // Applies to envelope answers wherever they come from, key refusals included: the code inside
    // must repeat the HTTP status. Plain-text refusals and empty HEAD answers do not enter.
    if (r.body().starts_with("{\"success\":false")) {
      auto env = nlohmann::json::parse(r.body());
      EXPECT_EQ(env["error"]["code"], c.status);
      EXPECT_EQ(r.header(http::field::content_type), "application/json");
    }
    if (c.method == verb::options) {
      EXPECT_EQ(r.header(http::field::access_control_allow_methods), "*");
      EXPECT_EQ(r.header(http::field::access_control_allow_headers), "*");
    }
    // Outside the branch on purpose: refusals, redirects and missing routes must carry this header
    // as well, or a browser would hide the answer from a page of another origin.
    EXPECT_EQ(r.header(http::field::access_control_allow_origin), "*");
    EXPECT_EQ(logs.lines_containing("Non-200 Response").size(), static_cast<std::size_t>(c.error_lines));
  }
}

TEST_F(RouterTable, ErrorLineNamesMethodPathStatusAndDuration) {
  server_test::LogCapture logs;
  // The query is sent to show that it is left out of the log: /nope?page=2 appears as Path: /nope.
  call({"", verb::get, "/nope?page=2", {{"Authorization", kKey}}, "", 404, "", 1});
  auto lines = logs.lines_containing("Non-200 Response");
  // Stops the test if there is no line, because lines[0] is read next.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("server::middlewares::log_error_resp"), std::string::npos);
  // The expected text ends at "Duration: ", since the time that follows differs from run to run.
  EXPECT_NE(
      lines[0].find("Non-200 Response - Method: GET, Path: /nope, Status: 404 Not Found, Body: Body(Full) Duration: "),
      std::string::npos)
      << lines[0];
}

// The line's level is the answer's kind: a caller's refused request is a warning, a
// server failure an error, anything else information.
TEST_F(RouterTable, ErrorLineLevelFollowsTheStatus) {
  // The levels carry a trailing blank so that the whole word is matched at the start of the line.
  // The body given for the server failure is not the real one and is not compared.
  const std::vector<std::pair<Case, std::string>> cases = {
      {{"no route", verb::get, "/nope", {{"Authorization", kKey}}, "", 404, "", 1}, "warning "},
      {{"server failure", verb::get, "/v1/api/probe/context", {{"Authorization", kKey}}, "", 500, "", 1}, "error "},
      {{"created", verb::post, "/v1/api/probe/created", {{"Authorization", kKey}}, "", 201, "", 1}, "info "},
  };
  for (const auto& [c, level] : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case keeps the count at one line and ties the level to this request.
    server_test::LogCapture logs;
    call(c);
    auto lines = logs.lines_containing("Non-200 Response");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(level)) << lines[0];
  }
}

TEST_F(RouterTable, KeyLessModeWithoutAdminUserRefusesEveryGuardedRequest) {
  // The router holds the same lookup object, so clearing the id here takes effect without building
  // it again.
  lookup_->admin_id.reset();
  config_.edit([](conf::Config& c) { c.disable_key = true; });
  server_test::LogCapture logs;
  auto r = call({"", verb::get, "/hi", {}, "", 0, "", 0});
  // Having no Admin user is answered as a server error, not as 401: the caller did nothing wrong
  // and could not mend it by sending a key.
  EXPECT_EQ(static_cast<unsigned>(r.status()), 500u);
  EXPECT_EQ(r.body(), envelope_error("Database error. Admin user not found", 500, "Internal Server Error"));
  // Now the lookup itself fails, and the message must change with it: a failed query is told apart
  // from a query that found nobody.
  lookup_->fail_users = true;
  r = call({"", verb::get, "/hi", {}, "", 0, "", 0});
  EXPECT_EQ(r.body(),
            envelope_error("Database error: query db error: connection refused", 500, "Internal Server Error"));
  // An open route does not need the Admin user, so the health check keeps answering while every
  // guarded route is refused.
  r = call({"", verb::get, "/api/health", {}, "", 0, "", 0});
  EXPECT_EQ(static_cast<unsigned>(r.status()), 200u);
  // Covers all three requests, including the two answered with 500, because the key check answers
  // ahead of the error log.
  EXPECT_TRUE(logs.lines_containing("Non-200 Response").empty());
}

TEST_F(RouterTable, HeadAnswerKeepsTheLengthOfTheGetAnswer) {
  auto r = call({"", verb::head, "/api/health", {}, "", 0, "", 0});
  // The table shows that the body of this answer is empty; the length is still that of "ok", the 2
  // bytes a GET would send.
  EXPECT_EQ(r.header(http::field::content_length), "2");
  EXPECT_EQ(r.header(http::field::content_type), "text/plain; charset=utf-8");
}

TEST_F(RouterTable, GroupsSitBelowTheConfiguredBase) {
  auto patterns = router_->patterns();
  // Compares the patterns as they were registered, placeholders included, so "/static/{*path}" is
  // looked up as literal text and no path is matched against it.
  auto has = [&](const std::string& p) { return std::find(patterns.begin(), patterns.end(), p) != patterns.end(); };
  EXPECT_TRUE(has("/api/health"));
  EXPECT_TRUE(has("/hi"));
  EXPECT_TRUE(has("/v1/api/probe/echo"));
  EXPECT_TRUE(has("/static/{*path}"));
}

}  // namespace
