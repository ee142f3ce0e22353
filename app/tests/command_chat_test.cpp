// A chat turn from the page: `velmora_stream` relays the turn's event stream from the
// real router, agents and database (the chat model is the loopback fake) onto the page's
// channel, frame by frame and in order; an ordinary `velmora` call stops the turn
// meanwhile; a silent model gets one keep-alive frame on the page. Once more through the
// headless program's page bridge, as its page sees it.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "channel_listener.hpp"
#include "migration/migrator.hpp"
#include "program_runner.hpp"
#include "seaorm_db/connection.hpp"
#include "server/app.hpp"
#include "server/db_caller_lookup.hpp"
#include "standins/shell_fixture.hpp"
#include "test_support/model_fake.hpp"
#include "test_support/pg_cluster.hpp"
#include "velmora_lib/command/commands.hpp"
#include "velmora_lib/shell/bridge.hpp"
#include "velmora_lib/state.hpp"

using namespace command_test;
using nlohmann::json;
namespace asio = boost::asio;

namespace {

// A request record as the page hands it to the bridge.
json post(std::string path, const json& body, const std::string& key = "") {
  // With an empty key the Authorization header is left out altogether, so the sign-up and login
  // calls go out without one. The body travels as JSON text inside the record, not as a nested
  // object; a null body would become the text "null", which is why the GET callers overwrite it
  // afterwards.
  json headers = {{"Content-Type", "application/json"}};
  if (!key.empty()) headers["Authorization"] = "Bearer " + key;
  return json{{"path", std::move(path)}, {"method", "POST"}, {"body", body.dump()}, {"headers", headers}};
}

// The text of one relayed frame (its bytes as numbers).
std::string frame_text(const json& message) {
  std::string text;
  // Numbers are turned back into raw bytes, not characters, so a multi-byte UTF-8 letter comes out
  // whole: [58, 10, 10] gives a colon and two newlines.
  for (const auto& byte : message) text += static_cast<char>(byte.get<int>());
  return text;
}

// Each test gets its own fake model, shell and router, but the tests share one database, so a test
// has to sign up under a user name that no other test uses.
class ChatFromThePage : public ::testing::Test {
 protected:
  void SetUp() override {
    // A static local: the database is created by the first SetUp in the process and reused by
    // later ones, so rows of earlier tests are still there.
    static const std::string db_url = test_support::PgCluster::shared().create_database();
    // Set again for each test, because the fake model is a new object with each fixture and the
    // endpoint must point at the current one. The request paths in the tests repeat this base_uri.
    conf::update_config([this](conf::Config& c) {
      c.base_uri = "/v1/api";
      c.disable_key = false;
      c.mode = conf::Mode::Server;
      c.llm_endpoint = fake_.base_url();
      c.llm_model_name = "fake-model";
    });
    migration::install();
    const auto& db = seaorm_db::connection::get_db_with_url(db_url);
    auto lookup = std::make_shared<server::DbCallerLookup>(db, "chat-page-secret");
    server::AppState api_state{server::ChatManager(), db, lookup};
    api_state.keys = std::make_shared<const server::KeySeal>("chat-page-secret");
    // The configuration goes in as a function, so the app can read the current values when it
    // calls it instead of keeping the ones from this moment.
    auto [router, server_state] = server::build_app(api_state, [] { return conf::config(); });
    // The router holder starts out empty and is filled just below. The embedded PostgreSQL is a
    // default object, since the database comes from the test cluster.
    auto state = std::make_shared<velmora_lib::state::AppState>(
        velmora_lib::state::AppState{std::make_shared<velmora_lib::state::GuardedRouter>(), server_state,
                                     velmora_lib::embedded_pg::EmbeddedPg{}, db});
    // The holder is filled before the state is handed to the shell, so a command that finds the
    // state also finds a router in it.
    state->router->router = std::move(router);
    shell_.app().manage(state);
    velmora_lib::command::register_commands(shell_.app().commands());
  }

  json page_invoke(const std::string& cmd, json args) { return shell_.page_invoke(cmd, std::move(args)); }
  // Returns at once with a future, which lets a test issue other commands while this one is still
  // running.
  std::future<json> page_invoke_async(const std::string& cmd, json args) {
    return shell_.page_invoke_async(cmd, std::move(args));
  }
  // The answer has two layers: the command's own ok flag, then a value that is itself a string
  // holding the route's JSON and needs a second parse.
  json api(const std::string& path, const json& body, const std::string& key = "", const std::string& method = "POST") {
    json request = post(path, body, key);
    request["method"] = method;
    if (method == "GET") request["body"] = nullptr;
    const json answer = page_invoke("velmora", {{"request", request}});
    EXPECT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    return json::parse(answer["value"].get<std::string>());
  }
  // (user id, key, default team id) of a new user.
  std::tuple<std::string, std::string, std::string> user(const std::string& name) {
    // Login has to follow sign-up, and the key it returns is needed for the team list. The first
    // team listed is taken as the default one, and its id is brought to text whether it arrives as
    // a string or a number.
    const json creds = {{"name", name}, {"password", "pass-word"}};
    api("/v1/api/user/new", creds);
    const json in = api("/v1/api/user/auth/login", creds);
    const std::string key = in["data"]["api_key"];
    const json team = api("/v1/api/team/list", nullptr, key, "GET")["data"]["teams"][0]["id"];
    return {in["data"]["id"], key,
            team.is_string() ? team.get<std::string>() : std::to_string(team.get<std::int64_t>())};
  }
  // The channel's frames: each message's bytes as text.
  std::vector<std::string> frames(const std::string& channel) {
    std::vector<std::string> out;
    for (const auto& message : shell_.page().on(channel)) out.push_back(frame_text(message));
    return out;
  }

  // Declared before the shell, so it is destroyed after it: the shell is torn down while the model
  // server still exists.
  test_support::ModelFake fake_;
  Shell shell_{"chat"};
};

}  // namespace

TEST_F(ChatFromThePage, ATurnStreamsOntoThePageAndABreakStopsIt) {
  auto [user_id, key, team] = user("page-chatter");
  fake_.on_chat([](const test_support::ChatCall& call) {
    // One handler serves both turns and tells them apart by the last user message, since the
    // second turn runs in the same session as the first.
    if (call.last_user_message() == "stop me") {
      // 400 pieces at 25 ms each make about 10 seconds of streaming, which leaves room for the
      // break to arrive in the middle.
      auto reply = test_support::ChatReply::streamed(std::vector<std::string>(400, " more"));
      reply.delta_delay = std::chrono::milliseconds(25);
      return reply;
    }
    return test_support::ChatReply::streamed({"Light", " bends", " near", " mass"});
  });
  const json turn = {{"team_id", team}, {"message", "Why?"}, {"stream", true}, {"intention", "general_qa"}};
  const json done =
      page_invoke("velmora_stream", {{"request", post("/v1/chat/completions", turn, key)}, {"onEvent", "turn"}});
  ASSERT_TRUE(done["ok"].get<bool>()) << done.dump();
  std::string answer;
  std::vector<json> events;
  for (const auto& f : frames("turn")) {
    // The prefix is six characters long, hence substr(6) below; the two closing newlines stay in
    // the text, where the JSON parser skips them as whitespace.
    ASSERT_TRUE(f.rfind("data: ", 0) == 0 && f.ends_with("\n\n")) << f;
    events.push_back(json::parse(f.substr(6)));
    if (events.back()["event"] == "onAgentStream") answer += events.back()["data"]["content"].get<std::string>();
  }
  EXPECT_EQ(answer, "Light bends near mass");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front()["event"], "onAgentStart");
  EXPECT_EQ(events.back()["event"], "onAgentEnd");
  EXPECT_EQ(events.back()["name"], "arvelle");

  // A second turn in the same session, stopped from the page while it streams.
  json second = turn;
  second["message"] = "stop me";
  // The event carries the session id as a number, while the request sends it as text.
  second["session_id"] = std::to_string(events.front()["session_id"].get<std::int64_t>());
  auto running = page_invoke_async("velmora_stream",
                                   {{"request", post("/v1/chat/completions", second, key)}, {"onEvent", "second"}});
  // Waits for a delta, not just for a first frame, so that the break hits a turn whose answer is
  // already flowing.
  ASSERT_TRUE(shell_.page().wait_for("second", [](const std::vector<json>& m) {
    for (const auto& message : m)
      if (frame_text(message).find("onAgentStream") != std::string::npos) return true;
    return false;
  }));
  // The run id in the first frame is the id the break route expects as chat_id.
  const std::string chat_id = json::parse(frames("second").front().substr(6))["run_id"];
  const json stopped = api("/v1/api/chat/chat/completion/break", {{"chat_id", chat_id}}, key);
  EXPECT_EQ(stopped["data"], "ok") << stopped.dump();
  // Waiting with a limit comes before get(), which would block without one. The unstopped stream
  // would also fit in 30 seconds, so the proof of the stop is the cancel notice checked below, not
  // this wait.
  ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // A stopped turn still counts as a successful command; the cancellation is reported in the
  // frames.
  EXPECT_TRUE(running.get()["ok"].get<bool>());
  bool cancelled = false;
  for (const auto& f : frames("second"))
    cancelled = cancelled || f.find("Agent Or Tool is Cancelled, run_id: ") != std::string::npos;
  EXPECT_TRUE(cancelled);
  // Once the turn has ended its id is no longer known, so repeating the break gets a not-found
  // message instead of "ok".
  const json again = api("/v1/api/chat/chat/completion/break", {{"chat_id", chat_id}}, key);
  EXPECT_EQ(again["message"], "Task with id " + chat_id + " not found");
}

TEST_F(ChatFromThePage, ASilentModelGetsOneKeepAliveOnThePageAndTheSessionItsTitle) {
  auto [user_id, key, team] = user("page-silent");
  fake_.on_chat([](const test_support::ChatCall&) {
    auto reply = test_support::ChatReply::streamed({"after", " a", " pause"});
    // The pause must be long enough for one keep-alive and too short for a second, or the count
    // expected below changes.
    reply.delay = std::chrono::seconds(6);
    return reply;
  });
  std::string message;
  // This letter takes two bytes in UTF-8, so the message is 150 characters but 300 bytes. A title
  // cut at 100 bytes would hold only 50 letters, and the comparison further down would show it.
  for (int i = 0; i < 150; ++i) message += "\u00e9";
  const json turn = {{"team_id", team}, {"message", message}, {"stream", true}, {"intention", "general_qa"}};
  const json done =
      page_invoke("velmora_stream", {{"request", post("/v1/chat/completions", turn, key)}, {"onEvent", "quiet"}});
  ASSERT_TRUE(done["ok"].get<bool>()) << done.dump();
  const auto relayed = frames("quiet");
  std::vector<json> events;
  std::size_t keep_alive = 0, first_delta = 0;
  for (std::size_t i = 0; i < relayed.size(); ++i) {
    // A line starting with a colon is a comment in an event stream and holds no JSON, so it has to
    // be skipped before the parse.
    if (relayed[i] == ":\n\n") {
      ++keep_alive;
      continue;
    }
    ASSERT_TRUE(relayed[i].rfind("data: ", 0) == 0 && relayed[i].ends_with("\n\n")) << relayed[i];
    events.push_back(json::parse(relayed[i].substr(6)));
    // The index counts relayed frames, keep-alives included, so that the frame before it can be
    // looked up. Zero stands for "not found yet".
    if (events.back()["event"] == "onAgentStream" && first_delta == 0) first_delta = i;
  }
  // One keep-alive, right before the first delta.
  EXPECT_EQ(keep_alive, 1u);
  // Besides proving that a delta came, this keeps the subtraction on the next line from wrapping
  // below zero.
  ASSERT_GT(first_delta, 0u);
  EXPECT_EQ(relayed[first_delta - 1], ":\n\n");
  ASSERT_FALSE(events.empty());
  const std::string session = std::to_string(events.front()["session_id"].get<std::int64_t>());
  const json info = api("/v1/api/chat/sessions/info/" + session, nullptr, key, "GET");
  EXPECT_EQ(info["data"]["title"], message.substr(0, 200));  // 100 characters of two bytes
  // Exactly one session is expected although the database is shared, because this user was created
  // by this test and has run a single turn.
  const json chats = api("/v1/api/chat/sessions/list", {{"category", "chat"}}, key);
  ASSERT_EQ(chats["data"]["chat_session_list"].size(), 1u) << chats.dump();
  EXPECT_EQ(std::to_string(chats["data"]["chat_session_list"][0]["id"].get<std::int64_t>()), session);
  // A stored row for every event but the deltas.
  std::size_t stored = 0;
  // Keep-alives never entered the list, so they are not counted. A turn of one start, three deltas
  // and one end would give 2.
  for (const auto& e : events) stored += e["event"] == "onAgentStream" ? 0 : 1;
  const json history = api("/v1/api/chat/history", {{"session_id", session}}, key);
  ASSERT_EQ(history["data"]["messages"].size(), 1u) << history.dump();
  EXPECT_EQ(history["data"]["messages"][0]["events"].size(), stored);
}

// The program's settings for chatting with `models`.
std::vector<std::pair<std::string, std::string>> chatting_program(const test_support::ModelFake& models) {
  // The endpoint is the fake's address, so the fake has to stay alive for as long as the program
  // runs.
  return {{"DISABLE_KEY", "false"},
          {"MODE", "server"},
          {"LLM_ENDPOINT", models.base_url()},
          {"LLM_MODEL_NAME", "chat-model"},
          {"LLM_API_KEY", "sk-chat"}};
}

// Signs a new user in through the page bridge; the streamed plain question `message` in
// that user's team, as the page sends it.
json question_request(const program_test::PageBridge& bridge, const std::string& message) {
  // Failures are recorded with EXPECT because gtest's ASSERT macros cannot be used where a value
  // is returned. A refused command gives null, and text that is not JSON gives a discarded value
  // instead of an exception.
  const auto api = [&](const json& request) {
    const json answer = bridge.invoke_until_ok("velmora", {{"request", request}});
    EXPECT_TRUE(answer.value("ok", false)) << answer.dump();
    return answer.value("ok", false) ? json::parse(answer["value"].get<std::string>(), nullptr, false) : json();
  };
  const json creds = {{"name", "headless-chatter"}, {"password", "pass-word"}};
  api(post("/v1/api/user/new", creds));
  const json in = api(post("/v1/api/user/auth/login", creds));
  EXPECT_TRUE(in["data"].is_object()) << in.dump();
  // Stops here with a null request when login gave no data, since the lookups below need an
  // object.
  if (!in["data"].is_object()) return json();
  const std::string key = in["data"]["api_key"];
  json teams = post("/v1/api/team/list", nullptr, key);
  teams["method"] = "GET";
  teams["body"] = nullptr;
  const json team = api(teams)["data"]["teams"][0]["id"];
  // Dumping a number gives its plain digits, 7 becoming "7", but dumping a string would add quotes
  // around it; hence the two branches.
  const json turn = {{"team_id", team.is_string() ? team.get<std::string>() : team.dump()},
                     {"message", message},
                     {"stream", true},
                     {"intention", "general_qa"}};
  return post("/v1/chat/completions", turn, key);
}

TEST(ChatInTheProgram, AQuestionStreamsOverTheHeadlessPageChannelInOrder) {
  using namespace std::chrono_literals;
  program_test::Home home;
  test_support::ModelFake models;
  std::vector<std::string> tokens;
  // Each token carries its own number, so a lost, doubled or swapped frame changes the joined
  // answer.
  for (int i = 0; i < 300; ++i) tokens.push_back(" t" + std::to_string(i));
  models.on_chat([&tokens](const test_support::ChatCall&) { return test_support::ChatReply::streamed(tokens); });
  program_test::ProgramRun run(home, chatting_program(models));
  ASSERT_TRUE(run.wait_for("Velmora is ready", 120s)) << run.output();
  const program_test::PageBridge bridge(run.page_url());
  // Listening starts before the question is sent, so the first frames already have a receiver.
  const program_test::ChannelListener channels(run.page_url());
  const json done =
      bridge.invoke("velmora_stream", {{"request", question_request(bridge, "Count for me")}, {"onEvent", "turn"}});
  ASSERT_TRUE(done.value("ok", false)) << done.dump();
  // The command returns once the last frame is handed over; the page's stream may trail it.
  const auto ended = [&] {
    const auto frames = channels.on("turn");
    // The last frame has to be an end event and also name arvelle; an end event under another name
    // does not finish the wait.
    return !frames.empty() && frame_text(frames.back()).find("\"onAgentEnd\"") != std::string::npos &&
           frame_text(frames.back()).find("\"arvelle\"") != std::string::npos;
  };
  ASSERT_TRUE(test_support::wait_until(ended, 10s)) << channels.on("turn").size() << " frames";
  std::string answer;
  std::vector<json> events;
  for (const auto& message : channels.on("turn")) {
    const std::string f = frame_text(message);
    // The first newline must be the start of the closing pair, so a frame holds exactly one event.
    // For "data: {}" with its two newlines the size is 10 and the first newline sits at 8.
    ASSERT_TRUE(f.rfind("data: ", 0) == 0 && f.ends_with("\n\n") && f.find('\n') == f.size() - 2) << f;
    events.push_back(json::parse(f.substr(6)));
    if (events.back()["event"] == "onAgentStream") answer += events.back()["data"]["content"].get<std::string>();
  }
  std::string expected;
  for (const auto& t : tokens) expected += t;
  EXPECT_EQ(answer, expected);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front()["event"], "onAgentStart");
  EXPECT_EQ(events.front()["name"], "arvelle");

  run.signal(SIGTERM);
  EXPECT_EQ(run.wait_exit(), std::optional<int>(0)) << run.output();
}

// A turn whose model never sends its answer's first byte, at SIGTERM: the shutdown stops
// the turn (the stop reaches the wait for the answer) and the program ends, without
// waiting out any run.
TEST(ChatInTheProgram, SigtermEndsTheProgramWhileATurnWaitsOnTheModel) {
  using namespace std::chrono_literals;
  program_test::Home home;
  test_support::ModelFake models;
  models.on_chat([](const test_support::ChatCall&) { return test_support::ChatReply::hang(); });
  program_test::ProgramRun run(home, chatting_program(models));
  ASSERT_TRUE(run.wait_for("Velmora is ready", 120s)) << run.output();
  const program_test::PageBridge bridge(run.page_url());
  // Built on the main thread beforehand, so sign-in is complete before the signal and only the
  // turn itself is pending.
  const json request = question_request(bridge, "Wait for me");
  // The command answers only when the turn ends: here, with the program.
  std::thread turn([&] { (void)bridge.invoke("velmora_stream", {{"request", request}, {"onEvent", "turn"}}); });
  // The signal waits until the model has been asked, so it lands while the turn is waiting for the
  // answer. The result is kept and asserted only after the join: leaving the test with a joinable
  // thread would terminate the whole test process.
  const bool asked = test_support::wait_until([&] { return !models.requests_to("chat/completions").empty(); }, 30s);
  run.signal(SIGTERM);
  const auto status = run.wait_exit(10s);
  // Joined after the exit, because the program's end is what releases the pending call.
  turn.join();
  ASSERT_TRUE(asked) << run.output();
  EXPECT_EQ(status, std::optional<int>(0)) << run.output();
  const std::string out = run.output();
  // The order matters as much as the lines: the turn has to be cancelled before the database it
  // uses is stopped.
  EXPECT_TRUE(program_test::in_order(out, {"Received SIGTERM, shutting down...", "Stop Dunmarsh backend", "Cancelling task with id",
                             "Stopping embedded postgres", "Shutdown completed"}))
      << out;
  // Neither of these texts may appear, so the exit came from the turn stopping and not from a wait
  // running out.
  EXPECT_EQ(out.find("not finished after 5 seconds"), std::string::npos) << out;
  EXPECT_EQ(out.find("did not stop within"), std::string::npos) << out;
}
