// The real program as a user starts and ends it: a second copy on the same data folder
// is refused and changes nothing (and a killed copy blocks no later start); a closed
// terminal, a data folder removed under a running program and a run killed after that
// leave no database server behind; a Ctrl+C at the terminal, while the vector server
// starts or once the program is ready, is the program's alone to act on; a new database
// cluster checks its pages.
#include <signal.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "program_stores.hpp"

using namespace program_test;

namespace {

const std::string kReady = "Velmora is ready";

// Removes a folder the running program and its servers still write into.
void remove_under_the_program(const fs::path& folder) {
  ASSERT_TRUE(test_support::wait_until(
      [&] {
        std::error_code ec;
        fs::remove_all(folder, ec);
        return !ec && !fs::exists(folder);
      },
      10s, 20ms));
}

// The pid of the database server of a program that got ready; 0 when it did not.
pid_t database_server_once_ready(ProgramRun& run, const Home& home) {
  if (!run.wait_for(kReady, 90s)) return 0;
  return recorded_pid(home.records() / "postgres.pid");
}

// Once the stop began no server or worker starts (a vector server moved to a free port
// during the start is started twice before it), and nothing reports the stop as an error.
void expect_nothing_started_after(const std::string& out, const std::string& stop) {
  const auto from = out.find(stop);
  ASSERT_NE(from, std::string::npos) << out;
  const std::string after = out.substr(from);
  for (const char* start : {"qdrant pid ", "qdrant restarted", "pipeline-job concurrency is ", "apalis config: ",
                            "ended with an error"})
    EXPECT_EQ(after.find(start), std::string::npos) << start << "\n" << out;
}

}  // namespace

TEST(OneCopyPerDataFolder, ASecondStartSaysWhichCopyRunsThereAndEndsChangingNothing) {
  Home home;
  ProgramRun first(home);
  ASSERT_TRUE(first.wait_for(kReady, 90s)) << first.output();
  const PageBridge page(first.page_url());
  ASSERT_EQ(page.invoke_until_ok("is_qdrant_alive")["value"], true) << first.output();
  const pid_t postmaster = recorded_pid(home.records() / "postgres.pid");
  const pid_t qdrant = recorded_pid(home.records() / "qdrant.pid");
  const std::string env = read_file(home.data() / "env");

  {
    ProgramRun second(home);
    second.leave_leftovers();  // what runs there is the first copy's
    const auto status = second.wait_exit(60s);
    ASSERT_TRUE(status.has_value()) << second.output();
    EXPECT_NE(*status, 0);
    const std::string out = second.output();
    EXPECT_NE(out.find("Velmora is already running on " + home.data().string() + " (pid " +
                       std::to_string(first.pid()) + ")"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("stale child clean-up"), std::string::npos) << out;
    EXPECT_EQ(out.find("Starting PostgreSQL"), std::string::npos) << out;
  }

  // The first copy runs on as it was: its servers, their records, its settings file.
  EXPECT_TRUE(alive(postmaster));
  EXPECT_TRUE(alive(qdrant));
  EXPECT_EQ(recorded_pid(home.records() / "postgres.pid"), postmaster);
  EXPECT_EQ(recorded_pid(home.records() / "qdrant.pid"), qdrant);
  EXPECT_EQ(read_file(home.data() / "env"), env);
  EXPECT_EQ(page.invoke("is_qdrant_alive")["value"], true);
  EXPECT_EQ(sql_value(home, "velmora", "SELECT 1"), std::optional<std::string>("1"));
  const std::string out = first.output();
  EXPECT_EQ(out.find("abnormal termination"), std::string::npos) << out;

  // A copy that was killed holds nothing: the next start runs.
  ::kill(first.pid(), SIGKILL);
  first.wait_exit();
  ProgramRun after(home);
  ASSERT_TRUE(after.wait_for(kReady, 90s)) << after.output();
  after.signal(SIGTERM);
  EXPECT_EQ(after.wait_exit(), std::optional<int>(0)) << after.output();
}

TEST(LeftoverServers, ClosingTheTerminalShutsDownAndStopsTheDatabaseServer) {
  Home home;
  ProgramRun run(home);
  const pid_t postmaster = database_server_once_ready(run, home);
  ASSERT_TRUE(alive(postmaster)) << run.output();
  run.signal(SIGHUP);
  EXPECT_EQ(run.wait_exit(), std::optional<int>(0)) << run.output();
  EXPECT_TRUE(
      in_order(run.output(), {"Received SIGHUP, shutting down...", "Stopping embedded postgres", "Shutdown completed"}))
      << run.output();
  EXPECT_FALSE(alive(postmaster));
  EXPECT_FALSE(fs::exists(home.pg_data() / "postmaster.pid"));
}

TEST(LeftoverServers, ADataFolderRemovedUnderTheProgramLeavesNoDatabaseServerRunning) {
  Home home;
  {
    // Stopped after the removal: the server is ended by its pid.
    ProgramRun run(home);
    const pid_t postmaster = database_server_once_ready(run, home);
    ASSERT_TRUE(alive(postmaster)) << run.output();
    remove_under_the_program(home.data());
    run.signal(SIGTERM);
    EXPECT_TRUE(run.wait_exit().has_value()) << run.output();
    EXPECT_TRUE(run.wait_for("Shutdown completed", 1s)) << run.output();
    EXPECT_FALSE(alive(postmaster)) << run.output();
  }
  {
    // Killed after the removal: the next start ends the server that run left.
    ProgramRun killed(home);
    const pid_t postmaster = database_server_once_ready(killed, home);
    ASSERT_TRUE(alive(postmaster)) << killed.output();
    remove_under_the_program(home.data());
    ::kill(killed.pid(), SIGKILL);
    killed.wait_exit();
    killed.leave_leftovers();

    ProgramRun next(home);
    ASSERT_TRUE(next.wait_for(kReady, 90s)) << next.output();
    EXPECT_TRUE(in_order(next.output(), {"stale child clean-up: postgres: ", "Starting PostgreSQL", kReady}))
        << next.output();
    EXPECT_FALSE(alive(postmaster));
    next.signal(SIGTERM);
    EXPECT_EQ(next.wait_exit(), std::optional<int>(0)) << next.output();
  }
}

// Ctrl+C at the terminal sends SIGINT to its whole process group. While the vector server
// starts, the start ends there, before "ready", and what waited for the vector server
// (the job workers) is not started; once ready, the shutdown runs. Either way the
// program ends its children in its order: none ends by the signal, none is reported as
// ended abnormally, none is started after the signal, and the stop is no error.
TEST(CtrlC, TheProgramAloneActsOnItDuringTheVectorServersStartAndOnceReady) {
  {
    SCOPED_TRACE("during the vector server's start");
    Home home;
    // A vector server that says where it is and takes its time to listen.
    const fs::path slow = home.root / "slow-vector-server";
    test_support::write_file(slow, "#!/bin/sh\necho $$ > \"$0.started\"\nexec sleep 600\n");
    fs::permissions(slow, fs::perms::owner_all);
    ProgramRun run(home, {}, program_copy(home, {{"qdrant", slow}}, "vector-server"));
    const fs::path started = home.root / "program" / "resources" / "qdrant.started";
    ASSERT_TRUE(test_support::wait_until([&] { return fs::exists(started); }, 120s, 20ms)) << run.output();
    const pid_t vector_server = std::atoi(read_file(started).c_str());
    ASSERT_TRUE(alive(vector_server));
    ASSERT_TRUE(run.wait_for("the job workers wait for the vector server to answer", 120s)) << run.output();
    run.signal_group(SIGINT);
    EXPECT_EQ(run.wait_exit(30s), std::optional<int>(0)) << run.output();
    const std::string out = run.output();
    EXPECT_TRUE(in_order(out, {"Received Ctrl+C (SIGINT), shutting down...", "Stopping qdrant", "Shutdown completed",
                               "The start was stopped"}))
        << out;
    EXPECT_EQ(out.find(kReady), std::string::npos) << out;
    EXPECT_EQ(out.find("abnormal termination"), std::string::npos) << out;
    expect_nothing_started_after(out, "Received Ctrl+C (SIGINT)");
    EXPECT_EQ(out.find("start init apalis monitor"), std::string::npos) << out;
    EXPECT_FALSE(alive(vector_server));
    EXPECT_TRUE(session_members(run.pid()).empty()) << out;
  }
  {
    SCOPED_TRACE("once ready");
    Home home;
    ProgramRun run(home);
    ASSERT_TRUE(run.wait_for(kReady, 90s)) << run.output();
    const PageBridge page(run.page_url());
    ASSERT_EQ(page.invoke_until_ok("is_qdrant_alive")["value"], true) << run.output();
    const pid_t vector_server = recorded_pid(home.records() / "qdrant.pid");
    run.signal_group(SIGINT);
    EXPECT_EQ(run.wait_exit(), std::optional<int>(0)) << run.output();
    const std::string out = run.output();
    EXPECT_TRUE(in_order(out, {"Received Ctrl+C (SIGINT), shutting down...", "Stopping embedded postgres",
                               "Stopping qdrant", "kill " + std::to_string(vector_server), "Shutdown completed"}))
        << out;
    EXPECT_EQ(out.find("abnormal termination"), std::string::npos) << out;
    expect_nothing_started_after(out, "Received Ctrl+C (SIGINT)");
    EXPECT_FALSE(alive(vector_server));
    EXPECT_TRUE(session_members(run.pid()).empty()) << out;
  }
}

// A stop while a local model server starts (a stand-in that says where it is and never
// answers): the stop ends that server through the model servers' manager, starts no
// other after it, and is no error.
TEST(StopDuringAModelServersStart, EndsThatServerAndStartsNoOther) {
  Home home;
  const fs::path held = home.root / "held-model-server";
  test_support::write_file(held, "#!/bin/sh\necho $$ >> \"$0.started\"\nexec sleep 600\n");
  fs::permissions(held, fs::perms::owner_all);
  test_support::write_file(home.data() / "velmora.json",
                           R"({"model":{"install_list":[],"selected_model":{"Local":"low"}}})");
  ProgramRun run(home, {}, program_copy(home, {{"llama-server", held}}));
  const fs::path started = home.root / "program" / "resources" / "llama-server.started";
  ASSERT_TRUE(test_support::wait_until([&] { return fs::exists(started); }, 120s, 20ms)) << run.output();
  const pid_t server = std::atoi(read_file(started).c_str());
  ASSERT_TRUE(alive(server));
  run.signal(SIGTERM);
  EXPECT_EQ(run.wait_exit(30s), std::optional<int>(0)) << run.output();
  const std::string out = run.output();
  // The stop ends the server itself, not the end of the program that started it.
  EXPECT_TRUE(in_order(out, {"Received SIGTERM, shutting down...", "stop all models", "Shutdown completed"})) << out;
  for (const char* error : {"ended with an error", "start local models failed", "model server ended before it was",
                            "model server was not ready"})
    EXPECT_EQ(out.find(error), std::string::npos) << error << "\n" << out;
  EXPECT_EQ(read_file(started), std::to_string(server) + "\n");
  EXPECT_FALSE(alive(server));
  EXPECT_TRUE(session_members(run.pid()).empty()) << out;
}

TEST(DatabaseCluster, ANewClusterChecksItsPages) {
  Home home;
  ProgramRun run(home);
  ASSERT_TRUE(run.wait_for(kReady, 90s)) << run.output();
  EXPECT_EQ(sql_value(home, "velmora", "SHOW data_checksums"), std::optional<std::string>("on"));
  run.signal(SIGTERM);
  EXPECT_EQ(run.wait_exit(), std::optional<int>(0)) << run.output();
}
