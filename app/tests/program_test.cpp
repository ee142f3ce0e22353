// The real program without a display: first and second start, the loopback page with its
// token, the order of the start-up and shutdown lines, nothing left running afterwards,
// and the clean-up of what a killed run left behind.
#include <signal.h>
#include <sys/wait.h>

#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "program_runner.hpp"

using namespace program_test;
namespace http = boost::beast::http;

namespace {

// Loads the page in a headless browser of its own; the DOM after a short run.
std::string load_in_browser(const Home& home, const std::string& url) {
  // The profile sits below the test's home, and HOME points there too, so the browser reads and
  // writes no profile of the user running the test.
  const fs::path profile = home.root / "chromium-profile";
  fs::create_directories(profile);
  const std::string dom = (home.root / "dom.html").string();
  // The shell parses this text. The address is in single quotes because of its "?", while the
  // paths are unquoted, so a home path with a space would break the command. timeout sends TERM
  // after 60 s and KILL 5 s later, which bounds a hung browser.
  const std::string command = "cd " + home.root.string() + " && HOME=" + home.root.string() +
                              " timeout -k 5 60 setsid chromium --headless --no-sandbox --disable-gpu --no-first-run "
                              "--disable-background-networking --disable-component-update --disable-sync "
                              "--user-data-dir=" +
                              profile.string() + " --timeout=10000 --dump-dom '" + url + "' > " + dom + " 2>/dev/null";
  (void)std::system(command.c_str());
  // The command's exit status is dropped: a browser that fails to run leaves an empty or partial
  // file, which the caller notices through its checks on the markup.
  return read_file(dom);
}

}  // namespace

TEST(HeadlessProgram, StartsServesThePageBehindItsTokenAndShutsDownInOrderTwice) {
  // Declared outside both blocks: each ProgramRun keeps a reference to it and uses it in its
  // destructor, and the second start needs the data folder the first one filled.
  Home home;
  {
    ProgramRun run(home);
    // wait_for also returns once the program has ended, so a crash during start-up fails here at
    // once instead of after 90 s.
    ASSERT_TRUE(run.wait_for("Velmora is ready", 90s)) << run.output();
    const std::string url = run.page_url();
    ASSERT_FALSE(url.empty()) << run.output();
    EXPECT_EQ(url.find("http://127.0.0.1:"), 0u);

    // Without the token nothing is served; with it the page, the bridge and the commands are.
    const std::string base = url.substr(0, url.find("/index.html"));
    // 6 is the length of "token=". Everything after it is taken, so "/index.html?token=abc" gives
    // "abc"; this holds only while the token is the last thing in the address.
    const std::string token = url.substr(url.find("token=") + 6);
    EXPECT_EQ(http_request(base + "/index.html").status, 403u);
    EXPECT_EQ(http_request(base + "/index.html?token=wrong").status, 403u);
    EXPECT_EQ(http_request(base + "/__velmora/invoke", http::verb::post, {{"Content-Type", "application/json"}},
                           R"({"cmd":"health"})")
                  .status,
              403u);
    // The cookie opens the page's files, never the bridge.
    EXPECT_EQ(http_request(base + "/index.html", http::verb::get, {{"Cookie", "velmora_token=" + token}}).status, 200u);
    EXPECT_EQ(http_request(base + "/__velmora/invoke", http::verb::post,
                           {{"Cookie", "velmora_token=" + token}, {"Content-Type", "application/json"}},
                           R"({"cmd":"health"})")
                  .status,
              403u);
    const auto page = http_request(url);
    EXPECT_EQ(page.status, 200u);
    EXPECT_NE(page.body.find("__velmora/bridge.js"), std::string::npos);
    EXPECT_NE(page.set_cookie.find("HttpOnly"), std::string::npos);
    const auto health =
        http_request(base + "/__velmora/invoke", http::verb::post,
                     {{"Content-Type", "application/json"}, {"X-Velmora-Token", token}}, R"({"cmd":"health"})");
    // Compared as whole text, so key order and spacing count as well as the values.
    EXPECT_EQ(health.body, R"({"ok":true,"value":{"body":"ok","status":200}})");
    const auto unknown = http_request(base + "/__velmora/invoke", http::verb::post, {{"X-Velmora-Token", token}},
                                      R"({"cmd":"no_such_command"})");
    EXPECT_EQ(unknown.body, R"({"error":"unknown command no_such_command","ok":false})");

    // The browser may dump the page before the page's own first calls come back, so the
    // page is judged by its markup and by the program's record of the commands it invoked
    // (only the page asks for the model state).
    std::string dom;
    bool page_called = false;
    // At most three browser loads. wait_for searches the output from its beginning, so a call
    // answered late, during a later attempt, still counts; dom keeps the last load's markup.
    for (int attempt = 0; attempt < 3 && !page_called; ++attempt) {
      dom = load_in_browser(home, url);
      page_called = run.wait_for("command get_model_state answered ok", 10s);
    }
    EXPECT_NE(dom.find("<title>Velmora</title>"), std::string::npos) << dom;
    EXPECT_NE(dom.find("id=\"health\""), std::string::npos) << dom;
    EXPECT_TRUE(page_called) << run.output();

    // Both pids are read before the signal because the shutdown has to remove the records, and the
    // pids are still needed for the "kill" line and the checks after the exit. A missing record
    // would give 0.
    const pid_t qdrant = recorded_pid(home.records() / "qdrant.pid");
    const pid_t postmaster = recorded_pid(home.records() / "postgres.pid");
    EXPECT_TRUE(alive(qdrant));
    EXPECT_TRUE(alive(postmaster));

    // Sent to the program alone, not its group, so its children end only through its own shutdown.
    run.signal(SIGTERM);
    const auto status = run.wait_exit();
    ASSERT_TRUE(status.has_value());
    // A program killed by the signal would show as 128 + 15 = 143, so 0 means it handled SIGTERM
    // and exited by itself.
    EXPECT_EQ(*status, 0);
    const std::string out = run.output();
    // Each text is searched for after the end of the previous match, and other output may stand
    // between them. The "***" entry also requires the password to be masked in the printed
    // database address.
    EXPECT_TRUE(in_order(out, {"Set new soft limit to",
                               "stale child clean-up",
                               "Velmora page: ",
                               "load .env file from",
                               "get postgres data dir, ",
                               "Installing PostgreSQL Settings with url postgres://postgres:***@",
                               "Initializing database",
                               "Starting PostgreSQL",
                               "database velmora not exists, will create",
                               "database apalis not exists, will create",
                               "has been applied",
                               "qdrant data path",
                               "generate qdrant config successfully",
                               "qdrant pid",
                               "Velmora is ready",
                               "Received SIGTERM, shutting down...",
                               "Stopping services...",
                               "Stop Dunmarsh backend",
                               "wait for 0 chat completion cancel",
                               "Stopping embedded postgres",
                               "Stopped database",
                               "Stopping qdrant",
                               "kill " + std::to_string(qdrant),
                               "stop all llama cpp model",
                               "stop all models",
                               "save ardomodel state",
                               "Shutdown completed"}))
        << out;
    EXPECT_EQ(out.find("VELMORA_PGSU"), std::string::npos);
    EXPECT_FALSE(fs::exists(home.pg_data() / "postmaster.pid"));
    // Checked while run is still in scope: its destructor has not yet killed or stopped anything,
    // so these processes were ended by the program.
    EXPECT_FALSE(alive(qdrant));
    EXPECT_FALSE(alive(postmaster));
    for (const auto& entry : fs::directory_iterator(home.records()))
      EXPECT_NE(entry.path().extension(), ".pid") << entry.path();  // no run record left
    const std::string relay = read_file(home.logs() / "qdrant.log");
    // Signal 9 is the expected end of this server in an orderly stop, so the next check requires
    // that it is not reported as abnormal.
    EXPECT_NE(relay.find("TerminatedPayload { code: None, signal: Some(9) }"), std::string::npos) << relay;
    EXPECT_EQ(out.find("qdrant abnormal termination"), std::string::npos);
    EXPECT_FALSE(fs::exists(home.data() / ".postgres_pwfile"));
  }
  {
    // Everything is in place on the second start; the job workers run and stop first.
    ProgramRun run(home);
    ASSERT_TRUE(run.wait_for("Velmora is ready", 90s)) << run.output();
    // The workers and the monitor may come up after the ready line. Signalling earlier could stop
    // the program before they start, and the order checked below would not appear.
    ASSERT_TRUE(run.wait_for("pipeline-job concurrency is 4", 60s)) << run.output();
    ASSERT_TRUE(run.wait_for("Database monitor thread started", 60s)) << run.output();
    run.signal(SIGTERM);
    ASSERT_EQ(run.wait_exit(), std::optional<int>(0)) << run.output();
    const std::string out = run.output();
    EXPECT_TRUE(in_order(out, {"start init apalis config", "start init apalis monitor", "pipeline-job concurrency is 4",
                               "Received SIGTERM, shutting down...", "stopping job pipeline",
                               "Stopping embedded postgres", "Shutdown completed"}))
        << out;
    EXPECT_EQ(out.find("did not stop within"), std::string::npos) << out;
    // The folder watcher stops before the database it reads.
    EXPECT_TRUE(
        in_order(out, {"File system monitor initialized successfully", "Received SIGTERM, shutting down...",
                       "stopping local folder sync", "Local folder sync stopped", "Stopping embedded postgres"}))
        << out;
    // The lists are matched separately, each from the start of the output, so no order is required
    // between lines of different lists.
    EXPECT_TRUE(
        in_order(out, {"Starting PostgreSQL", "database velmora already exists, will not create",
                       "database apalis already exists, will not create", "Velmora is ready", "Shutdown completed"}))
        << out;
    // Both texts had to appear in the first run; here their absence shows that the existing
    // database was reused.
    EXPECT_EQ(out.find("Initializing database"), std::string::npos);
    EXPECT_EQ(out.find("has been applied"), std::string::npos);
    EXPECT_FALSE(fs::exists(home.pg_data() / "postmaster.pid"));
  }
}

TEST(HeadlessProgram, AStartAfterAKilledRunEndsWhatThatRunLeftBehind) {
  Home home;
  // Kept outside the block because the pid is checked after the first run's object is gone.
  pid_t postmaster = 0;
  {
    ProgramRun run(home);
    ASSERT_TRUE(run.wait_for("Velmora is ready", 90s)) << run.output();
    postmaster = recorded_pid(home.records() / "postgres.pid");
    ASSERT_TRUE(alive(postmaster));
    ::kill(run.pid(), SIGKILL);  // no shutdown: the database server keeps running
    // Waits for the death without reaping; the status, 128 + 9 = 137, is not needed.
    run.wait_exit();
    // Without this the destructor would stop the database server and leave the next start nothing
    // to clean up. It still kills the program's process group, so the server must be outside that
    // group to pass the next check.
    run.leave_leftovers();
  }
  ASSERT_TRUE(alive(postmaster));
  // leave_leftovers is not called on this run, so its destructor cleans up even when a check below
  // fails.
  ProgramRun again(home);
  ASSERT_TRUE(again.wait_for("Velmora is ready", 90s)) << again.output();
  const std::string out = again.output();
  // The old server has to go before the new one starts, as both use the same data folder.
  EXPECT_TRUE(in_order(out, {"stale child clean-up: postgres: ", "Starting PostgreSQL", "Velmora is ready"})) << out;
  EXPECT_FALSE(alive(postmaster));
  again.signal(SIGTERM);
  EXPECT_EQ(again.wait_exit(), std::optional<int>(0)) << again.output();
}
