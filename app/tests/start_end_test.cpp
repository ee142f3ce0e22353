// A start that ends before "ready": a stop asked for while the database is being made or
// started ends the start there, stops what it started and leaves no process behind; a
// database program that fails says why; a DATABASE_URL the server refuses is named; the
// job workers start once the vector server answers.
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_runner.hpp"
#include "velmora_utils/port.hpp"

using namespace program_test;

namespace {

constexpr const char* kServerPrograms = "/usr/lib/postgresql/15/bin";

// A folder of server programs for VELMORA_PG_BIN: the system's, but for the scripts
// given by name. Open to the server user, which runs them when the tests run as root.
fs::path server_programs(const Home& home, const std::vector<std::pair<std::string, std::string>>& scripts) {
  const fs::path dir = home.root / "pgbin";
  fs::create_directories(dir);
  ::chmod(home.root.c_str(), 0755);
  ::chmod(dir.c_str(), 0777);
  for (const char* name : {"initdb", "pg_ctl"}) fs::create_symlink(fs::path(kServerPrograms) / name, dir / name);
  for (const auto& [name, body] : scripts) {
    fs::remove(dir / name);
    test_support::write_file(dir / name, "#!/bin/sh\n" + body + "\n");
    fs::permissions(dir / name, fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));
  }
  return dir;
}

}  // namespace

// SIGTERM while initdb runs, and while pg_ctl starts the server: the start ends there
// with the stop's status, and neither the database programs nor a server are left.
TEST(StopDuringTheStart, EndsTheStartWhereItIsAndLeavesNoProcessRunning) {
  struct Case {
    const char* name;
    std::string script;  // a program that marks its start, then takes its time
    const char* body;
  };
  const Case cases[] = {
      {"initdb", "initdb", "echo $$ > \"$(dirname \"$0\")/started\"\nsleep 600"},
      {"pg_ctl start", "pg_ctl",
       "if [ \"$1\" != start ]; then exec /usr/lib/postgresql/15/bin/pg_ctl \"$@\"; fi\n"
       "/usr/lib/postgresql/15/bin/pg_ctl \"$@\" >/dev/null 2>&1\n"
       "echo $$ > \"$(dirname \"$0\")/started\"\nsleep 600"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    const fs::path bin = server_programs(home, {{c.script, c.body}});
    ProgramRun run(home, {{"VELMORA_PG_BIN", bin.string()}});
    ASSERT_TRUE(test_support::wait_until([&] { return fs::exists(bin / "started"); }, 120s, 50ms)) << run.output();
    const pid_t slow = std::atoi(read_file(bin / "started").c_str());
    ASSERT_TRUE(alive(slow));
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait_exit(20s), std::optional<int>(0)) << run.output();
    const std::string out = run.output();
    EXPECT_TRUE(in_order(out, {"Received SIGTERM, shutting down...", "Shutdown completed", "The start was stopped"}))
        << out;
    EXPECT_EQ(out.find("Velmora is ready"), std::string::npos) << out;
    EXPECT_EQ(out.find("fatal: "), std::string::npos) << out;
    EXPECT_TRUE(session_members(run.pid()).empty()) << out;
    EXPECT_FALSE(alive(slow));
    EXPECT_FALSE(fs::exists(home.pg_data() / "postmaster.pid")) << out;
    EXPECT_FALSE(fs::exists(home.records() / "qdrant.pid"));
  }
}

// A database program that fails names the cause: the signal that ended it, or its
// exit status with the line that says what went wrong (else its last line).
TEST(DatabasePrograms, AFailedInitdbSaysWhy) {
  struct Case {
    const char* body;
    std::string said;
  };
  const Case cases[] = {
      {"kill -KILL $$", "initdb failed: ended by signal 9 (Killed)"},
      {"echo 'initdb: looking at the folder' >&2\necho 'initdb: error: no room left' >&2\n"
       "echo 'initdb: removing contents of data directory' >&2\nexit 3",
       "initdb failed: exited with status 3: initdb: error: no room left\ninitdb: looking at the folder"},
      {"echo 'initdb: the last word' >&2\nexit 2", "initdb failed: exited with status 2: initdb: the last word"},
      {"exit 1", "initdb failed: exited with status 1 and wrote nothing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Home home;
    ProgramRun run(home, {{"VELMORA_PG_BIN", server_programs(home, {{"initdb", c.body}}).string()}});
    const auto status = run.wait_exit(120s);
    ASSERT_TRUE(status.has_value()) << run.output();
    EXPECT_NE(*status, 0);
    const std::string out = run.output();
    EXPECT_NE(out.find("Can not init Postregsql, Failed to initialize database, " + c.said), std::string::npos) << out;
  }
}

// A DATABASE_URL whose password the server refuses ends the start with the setting named
// and the URL shown without its password.
TEST(DatabaseUrl, APasswordTheServerRefusesIsNamedByItsSetting) {
  Home home;
  const std::uint16_t port = velmora_utils::port::find_available_port(42000).value();
  const std::string url = "postgres://postgres:not-the-password@127.0.0.1:" + std::to_string(port) + "/velmora";
  ProgramRun run(home, {{"DATABASE_URL", url}});
  const auto status = run.wait_exit(120s);
  ASSERT_TRUE(status.has_value()) << run.output();
  EXPECT_NE(*status, 0);
  const std::string out = run.output();
  EXPECT_NE(out.find("The server refused the password of DATABASE_URL (postgres://postgres:***@127.0.0.1:" +
                     std::to_string(port) + "/velmora): give DATABASE_URL the password of EMBEDDED_PG_PASSWORD"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("not-the-password"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(home.pg_data() / "postmaster.pid"));
}

// A vector server slow to answer (a busy machine, a large store to load): the job
// workers take no job meanwhile, where each document's chunk job would fail, and start
// once it answers.
TEST(LateVectorServer, TheJobWorkersStartOnceItAnswers) {
  Home home;
  const fs::path held = home.root / "held-vector-server";
  test_support::write_file(held,
                           "#!/bin/sh\nwhile [ ! -e \"$0.go\" ]; do sleep 0.1; done\n"
                           "exec \"$(dirname \"$0\")/vector-server\" \"$@\"\n");
  fs::permissions(held, fs::perms::owner_all);
  ProgramRun run(home, {}, program_copy(home, {{"qdrant", held}}, "vector-server"));
  const std::string waiting = "the job workers wait for the vector server to answer";
  ASSERT_TRUE(run.wait_for(waiting, 120s)) << run.output();
  EXPECT_EQ(run.output().find("start init apalis monitor"), std::string::npos) << run.output();
  test_support::write_file(home.root / "program" / "resources" / "qdrant.go", "");
  ASSERT_TRUE(run.wait_for("pipeline-job concurrency is ", 120s)) << run.output();
  EXPECT_TRUE(in_order(run.output(), {waiting, "start init apalis monitor"})) << run.output();
  run.signal(SIGTERM);
  EXPECT_EQ(run.wait_exit(), std::optional<int>(0)) << run.output();
}
