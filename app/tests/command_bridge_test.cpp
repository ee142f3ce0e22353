// The bridge commands through the shell's command bridge into the real API router over a
// real database: ordinary calls, streamed answers relayed frame by frame, JSON form
// bodies, and the router lock (calls side by side, so one held by an outside service
// holds up no other; a stream holding it only until its head exists).
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "blocking/pool.hpp"
#include "migration/migrator.hpp"
#include "seaorm_db/connection.hpp"
#include "server/app.hpp"
#include "server/db_caller_lookup.hpp"
#include "standins/shell_fixture.hpp"
#include "test_support/fake_http.hpp"
#include "test_support/pg_cluster.hpp"
#include "test_support/wait.hpp"
#include "utils/http.hpp"
#include "velmora_lib/command/commands.hpp"
#include "velmora_lib/shell/bridge.hpp"
#include "velmora_lib/state.hpp"

using namespace command_test;
using nlohmann::json;
namespace asio = boost::asio;
namespace http = server::http;

namespace {

// Test routes merged into the program's router under its layers.
struct Probe {
  // Guards the logs and form fields below, which route handlers and detached threads write while
  // the test thread may read them. `outside_url` is set before the call that reads it.
  std::mutex mutex;
  std::vector<std::string> slow_log;
  std::promise<void> release_stream;
  // Must stay below `release_stream`: members are initialised in the order of declaration, and
  // this one takes its future from that promise. The promise can be fulfilled only once per Probe.
  std::shared_future<void> released = release_stream.get_future().share();
  std::string form_body;
  std::vector<std::string> form_types;
  // Per finished run of /probe/failing: how many errors it sent before the reader left.
  std::vector<int> failing_errors_sent;
  std::string outside_url;  // the service that /probe/outside asks
};

server::Operation op(std::string path, http::verb method) {
  server::Operation o;
  o.path = std::move(path);
  o.methods = {method};
  o.operation = {{"responses", {{"200", {{"description", ""}}}}}};
  return o;
}

// The handlers and the threads they detach hold the Probe by shared pointer, so a thread that
// outlives its request still writes to a live object.
server::ApiRouter probe_routes(std::shared_ptr<Probe> probe) {
  server::ApiRouter r;
  r.routes(op("/v1/api/probe/slow", http::verb::get),
           [probe](server::RequestContext& ctx) -> asio::awaitable<server::Response> {
             const std::string who(ctx.query());
             {
               // The block frees the mutex before the coroutine is suspended. Held across the
               // wait, it would keep a second call from entering and might be unlocked on another
               // thread.
               std::lock_guard l(probe->mutex);
               probe->slow_log.push_back("enter " + who);
             }
             // Long enough for two calls started together to be inside at the same time.
             asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(150));
             co_await t.async_wait(asio::use_awaitable);
             {
               std::lock_guard l(probe->mutex);
               probe->slow_log.push_back("leave " + who);
             }
             co_return server::text_response(http::status::ok, who);
           });
  r.routes(op("/v1/api/probe/events", http::verb::get),
           [probe](server::RequestContext&) -> asio::awaitable<server::Response> {
             auto body = server::make_body_channel(co_await asio::this_coro::executor);
             // A thread of its own sends the frames, because each send blocks on its future.
             // Blocking like that inside the coroutine could hold the very thread that has to
             // complete the send.
             std::thread([body, probe] {
               auto send = [&](std::string frame) { body->async_send({}, std::move(frame), asio::use_future).get(); };
               send(server::sse_data_frame("{\"n\":1}"));
               // Keeps the stream open after its first frame until the test fulfils
               // `release_stream`, so the test can make other calls while it is surely unfinished.
               probe->released.wait();
               send(server::sse_data_frame("{\"n\":2}"));
               send(server::sse_data_frame("[DONE]"));
               // The body is ended on its own executor, and only after the last send has
               // completed, so no frame is cut off.
               asio::co_spawn(body->get_executor(), server::end_body(*body), asio::use_future).get();
             }).detach();
             co_return server::stream_response(http::status::ok, "text/event-stream", body);
           });
  r.routes(op("/v1/api/probe/failing", http::verb::get),
           [probe](server::RequestContext& ctx) -> asio::awaitable<server::Response> {
             // One frame, then the same read error again and again until the reader leaves;
             // "?on=strand" names a strand as the writer's, so the reader runs there.
             const auto executor = co_await asio::this_coro::executor;
             auto body = server::make_body_channel(executor);
             std::thread([body, probe] {
               body->async_send({}, server::sse_data_frame("{\"n\":1}"), asio::use_future).get();
               int errors = 0;
               try {
                 // Once the reader has closed the channel, the send fails and get() throws, which
                 // ends the loop with the number of errors sent so far. The cap of 200 ends the
                 // thread even if the reader goes on reading.
                 for (; errors < 200; ++errors)
                   body->async_send(asio::error::connection_reset, std::string(), asio::use_future).get();
               } catch (const std::exception&) {
               }
               asio::co_spawn(body->get_executor(), server::end_body(*body), asio::use_future).get();
               // Recorded after the body has ended, so the entry can appear later than the
               // command's answer.
               std::lock_guard l(probe->mutex);
               probe->failing_errors_sent.push_back(errors);
             }).detach();
             // Stays empty without "?on=strand", and the response then names no executor of its
             // own for the writer.
             asio::any_io_executor writer;
             if (ctx.query() == "on=strand") writer = asio::make_strand(executor);
             co_return server::stream_response(http::status::ok, "text/event-stream", body, writer);
           });
  r.routes(op("/v1/api/probe/outside", http::verb::get),
           [probe](server::RequestContext&) -> asio::awaitable<server::Response> {
             // The URL is copied into the lambda, which runs in the blocking pool while this
             // coroutine is suspended, so a slow service does not hold the coroutine's thread.
             auto ask = [url = probe->outside_url] {
               ::utils::http::Request request;
               request.url = url;
               return ::utils::http::async_client().send(request);
             };
             auto answer = co_await blocking::run(ask);
             // A failed request is answered with status 200 too, with the client's error as text.
             // The call held by an outside service therefore ends as a success when that service
             // goes away.
             co_return server::text_response(http::status::ok, answer ? answer->body : answer.error().message);
           });
  r.routes(
      op("/v1/api/probe/conflict", http::verb::get), [](server::RequestContext&) -> asio::awaitable<server::Response> {
        co_return server::json_text_response(http::status::conflict, "{\"success\":false,\"error\":{\"code\":409}}");
      });
  r.routes(op("/v1/api/probe/form", http::verb::post),
           [probe](server::RequestContext& ctx) -> asio::awaitable<server::Response> {
             std::lock_guard l(probe->mutex);
             probe->form_body = ctx.request.body();
             // Fields of the same name stand next to each other, so walking on from the first one
             // collects each Content-Type in the order it was added, not just the first.
             for (auto it = ctx.request.find(http::field::content_type);
                  it != ctx.request.end() && it->name() == http::field::content_type; ++it)
               probe->form_types.emplace_back(it->value());
             co_return server::json_text_response(http::status::created, "{\"stored\":true}");
           });
  return r;
}

class Bridge : public ::testing::Test {
 protected:
  // One database serves the whole suite, so whatever a test leaves in it is there for the next
  // one.
  static void SetUpTestSuite() { db_url_ = new std::string(test_support::PgCluster::shared().create_database()); }
  void SetUp() override {
    // Installed before the database is opened, the same order as in the program's own start.
    migration::install();
    const auto& db = seaorm_db::connection::get_db_with_url(*db_url_);
    auto lookup = std::make_shared<server::DbCallerLookup>(db, "bridge-test-secret");
    auto [router, server_state] = server::build_app(
        server::AppState{server::ChatManager(), db, lookup}, [] { return conf::config(); }, probe_routes(probe_));
    // The state carries a default EmbeddedPg, since the database comes from the test cluster and
    // not from a server the program started.
    auto state = std::make_shared<velmora_lib::state::AppState>(
        velmora_lib::state::AppState{std::make_shared<velmora_lib::state::GuardedRouter>(), server_state,
                                     velmora_lib::embedded_pg::EmbeddedPg{}, db});
    state->router->router = std::move(router);
    shell_.app().manage(state);
    velmora_lib::command::register_commands(shell_.app().commands());
  }

  json page_invoke(const std::string& cmd, json args) { return shell_.page_invoke(cmd, std::move(args)); }
  std::future<json> page_invoke_async(const std::string& cmd, json args) {
    return shell_.page_invoke_async(cmd, std::move(args));
  }
  // The method is passed on unchecked, so a test can send one that does not parse. A null body
  // stands for none, which velmora_formdata refuses, while an empty object counts as a form.
  static json request(std::string path, std::string method = "GET", json body = nullptr,
                      json headers = json::object()) {
    return json{{"path", std::move(path)},
                {"method", std::move(method)},
                {"body", std::move(body)},
                {"headers", std::move(headers)}};
  }
  // Each message is an array of byte values: [100, 97] adds "da". Joining them all makes the
  // comparison independent of how the stream was cut into messages.
  std::string channel_text(const std::string& channel) {
    std::string out;
    for (const auto& frame : shell_.page().on(channel))
      for (const auto& byte : frame) out += static_cast<char>(byte.get<int>());
    return out;
  }

  static std::string* db_url_;
  Shell shell_{"bridge"};
  // The fixture is built anew for each test, so logs start empty and `release_stream` has not been
  // used.
  std::shared_ptr<Probe> probe_ = std::make_shared<Probe>();
};
std::string* Bridge::db_url_ = nullptr;

}  // namespace

TEST_F(Bridge, VelmoraReachesTheHealthRouteAndAnswersErrorBodiesAsText) {
  const json health = page_invoke("velmora", {{"request", request("/api/health")}});
  ASSERT_TRUE(health["ok"].get<bool>()) << health.dump();
  EXPECT_FALSE(health["value"].get<std::string>().empty());

  // An error status is still a successful call for this command: the page gets the body as text
  // and finds the 409 in it.
  const json conflict = page_invoke("velmora", {{"request", request("/v1/api/probe/conflict")}});
  ASSERT_TRUE(conflict["ok"].get<bool>()) << conflict.dump();
  EXPECT_EQ(json::parse(conflict["value"].get<std::string>())["error"]["code"], 409);

  // A space cannot be part of a method name, so the call is refused with an error instead of a
  // body.
  const json bad = page_invoke("velmora", {{"request", request("/api/health", "G T")}});
  EXPECT_FALSE(bad["ok"].get<bool>());
  EXPECT_EQ(bad["error"], "invalid HTTP method");
  // A request of the wrong type is refused while the arguments are read; the error names both the
  // argument and the command.
  const json unread = page_invoke("velmora", {{"request", "not a record"}});
  EXPECT_FALSE(unread["ok"].get<bool>());
  EXPECT_NE(unread["error"].get<std::string>().find("invalid args `request` for command `velmora`"), std::string::npos);
}

TEST_F(Bridge, StreamRelaysEveryFrameAndDoesNotHoldTheLockMeanwhile) {
  auto stream = page_invoke_async("velmora_stream", {{"request", request("/v1/api/probe/events")}, {"onEvent", "ev"}});
  // Waits for the first frame, so the call below is made while the stream is being relayed and not
  // before it began.
  ASSERT_TRUE(shell_.page().wait_for("ev", [](const std::vector<json>& m) { return !m.empty(); }));
  // The stream is still open: an ordinary call goes through at once.
  const json health = page_invoke("velmora", {{"request", request("/api/health")}});
  EXPECT_TRUE(health["ok"].get<bool>()) << health.dump();
  // Not finished even now, so the health call was answered during the stream and not after it.
  EXPECT_EQ(stream.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // Without this the producer would wait on and stream.get() would not return.
  probe_->release_stream.set_value();
  const json done = stream.get();
  ASSERT_TRUE(done["ok"].get<bool>()) << done.dump();
  // The content went through the channel alone; the command's own answer is null.
  EXPECT_TRUE(done["value"].is_null());
  EXPECT_EQ(channel_text("ev"), "data: {\"n\":1}\n\ndata: {\"n\":2}\n\ndata: [DONE]\n\n");
  for (const auto& frame : shell_.page().on("ev")) ASSERT_TRUE(frame.is_array());

  // A failing answer's body is the error and nothing reaches the channel.
  const json failed =
      page_invoke("velmora_stream", {{"request", request("/v1/api/probe/conflict")}, {"onEvent", "ev2"}});
  EXPECT_FALSE(failed["ok"].get<bool>());
  EXPECT_NE(failed["error"].get<std::string>().find("\"code\":409"), std::string::npos) << failed.dump();
  EXPECT_TRUE(shell_.page().on("ev2").empty());
}

TEST_F(Bridge, AStreamWhoseReadFailsAgainEndsWithAnErrorInsteadOfSpinning) {
  // The reader where the command runs, and on the strand the response names as its writer's.
  for (const std::string path : {"/v1/api/probe/failing", "/v1/api/probe/failing?on=strand"}) {
    SCOPED_TRACE(path);
    // The paths are 21 and 31 characters long, giving "bad21" and "bad31": each round counts the
    // messages of its own channel only.
    const std::string channel = "bad" + std::to_string(path.size());
    const json done = page_invoke("velmora_stream", {{"request", request(path)}, {"onEvent", channel}});
    EXPECT_FALSE(done["ok"].get<bool>()) << done.dump();
    EXPECT_NE(done["error"].get<std::string>().find("the response body failed again, reading stopped: "),
              std::string::npos)
        << done.dump();
    // The frame, then the first error's text once; the reader has left, so the producer stops.
    const auto messages = shell_.page().on(channel);
    ASSERT_EQ(messages.size(), 2u) << channel_text(channel);
    EXPECT_EQ(channel_text(channel),
              "data: {\"n\":1}\n\n" + asio::error::make_error_code(asio::error::connection_reset).message());
  }
  // The producer threads are detached and note their count after the command has answered, so both
  // entries are waited for.
  ASSERT_TRUE(test_support::wait_until(
      [&] {
        std::lock_guard l(probe_->mutex);
        return probe_->failing_errors_sent.size() == 2;
      },
      std::chrono::seconds(10)));
  std::lock_guard l(probe_->mutex);
  // Fewer than 200 means that a send failed because the reader had left; exactly 200 would mean
  // that the loop ran to its cap.
  for (const int errors : probe_->failing_errors_sent) EXPECT_LT(errors, 200);
}

TEST_F(Bridge, ACallHeldByAnOutsideServiceHoldsUpNoOtherCall) {
  // Held by pointer so that the test can take the service down while a call is still waiting on
  // it.
  auto outside = std::make_unique<test_support::FakeHttpServer>();
  outside->route("GET", "/never", [](const test_support::FakeRequest&) {
    test_support::FakeResponse hang;
    hang.fault = test_support::FakeResponse::Fault::Hang;
    return hang;
  });
  probe_->outside_url = outside->base_url() + "/never";
  auto held = page_invoke_async("velmora", {{"request", request("/v1/api/probe/outside")}});
  // Only when the request has reached the service is the call known to be held; without this wait
  // the calls below might run before it.
  ASSERT_TRUE(test_support::wait_until([&] { return outside->requests_to("/never").size() == 1; },
                                       std::chrono::seconds(10)));

  // The held call is still waiting: the others are served meanwhile, each kind of call.
  const json health = page_invoke("velmora", {{"request", request("/api/health")}});
  EXPECT_TRUE(health["ok"].get<bool>()) << health.dump();
  const json form = page_invoke("velmora_formdata", {{"request", request("/v1/api/probe/form", "POST", json::object())}});
  EXPECT_EQ(form["value"], "{\"stored\":true}") << form.dump();
  // Both are started before either is read, so they overlap each other as well as the held call.
  auto slow_a = page_invoke_async("velmora", {{"request", request("/v1/api/probe/slow?a")}});
  auto slow_b = page_invoke_async("velmora", {{"request", request("/v1/api/probe/slow?b")}});
  for (auto* f : {&slow_a, &slow_b}) EXPECT_TRUE(f->get()["ok"].get<bool>());
  // Still unanswered, so the calls above were served beside the held one and did not just follow
  // it.
  EXPECT_EQ(held.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  outside.reset();  // the service goes away: the held call ends with the client's error
  const json ended = held.get();
  // The probe route turns the client's error into an ordinary 200 answer, hence ok.
  EXPECT_TRUE(ended["ok"].get<bool>()) << ended.dump();
}

TEST_F(Bridge, FormDataSendsSortedCompactJsonAfterTheRecordsOwnContentType) {
  const json sent = page_invoke(
      "velmora_formdata",
      {{"request", request("/v1/api/probe/form", "POST", json::parse(R"({"b":1,"a":{"d":[1,2],"c":"x y"}})"),
                           {{"Content-Type", "text/plain"}})}});
  ASSERT_TRUE(sent["ok"].get<bool>()) << sent.dump();
  EXPECT_EQ(sent["value"], "{\"stored\":true}");
  {
    std::lock_guard l(probe_->mutex);
    // The keys are sorted at both levels, a before b and c before d, while the array keeps its
    // order. The space inside "x y" belongs to the value and stays.
    EXPECT_EQ(probe_->form_body, R"({"a":{"c":"x y","d":[1,2]},"b":1})");
    // The record's own type is kept and the JSON one is added behind it as a second field; it does
    // not replace the first.
    EXPECT_EQ(probe_->form_types, (std::vector<std::string>{"text/plain", "application/json"}));
  }
  for (const json& body : {json(nullptr)}) {
    const json none = page_invoke("velmora_formdata", {{"request", request("/v1/api/probe/form", "POST", body)}});
    EXPECT_FALSE(none["ok"].get<bool>());
    EXPECT_EQ(none["error"], "form-data not found");
  }
}
