// The vector server is not ignored: a program without it ends its start-up (and stops
// the database server it had started), and a vector server killed by a signal is
// reported and not killed again at shutdown. A model folder that cannot be made is
// reported and the program still starts. A database password the cluster was not made
// with stops the start with the settings that mend it.
#include <signal.h>

#include <fstream>

#include <gtest/gtest.h>

#include "program_runner.hpp"

using namespace program_test;

TEST(VectorServer, MissingExecutableEndsStartUpAndLeavesNoDatabaseServerRunning) {
  Home home;
  // The program finds its resources beside itself: a copy without the vector server.
  const fs::path dir = home.root / "program";
  fs::create_directories(dir / "resources");
  fs::copy_file(built_program(), dir / "velmora");
  fs::copy_file(built_program().parent_path() / "resources" / "env", dir / "resources" / "env");
  ProgramRun run(home, {}, dir / "velmora");
  const auto status = run.wait_exit(120s);
  ASSERT_TRUE(status.has_value()) << run.output();
  EXPECT_EQ(*status, 101);
  const std::string out = run.output();
  EXPECT_NE(out.find("Init And Start Qdrant error. failed to start qdrant: "), std::string::npos) << out;
  EXPECT_NE(out.find("Failed to setup app: failed to start qdrant"), std::string::npos) << out;
  EXPECT_EQ(out.find("Velmora is ready"), std::string::npos);
  EXPECT_FALSE(fs::exists(home.pg_data() / "postmaster.pid"));
}

TEST(VectorServer, DeathBySignalIsReportedAndTheShutdownHasNothingToKill) {
  Home home;
  ProgramRun run(home);
  ASSERT_TRUE(run.wait_for("Velmora is ready", 90s)) << run.output();
  const pid_t qdrant = recorded_pid(home.records() / "qdrant.pid");
  ASSERT_TRUE(alive(qdrant));
  ::kill(qdrant, SIGABRT);
  EXPECT_TRUE(run.wait_for("qdrant abnormal termination", 30s)) << run.output();
  run.signal(SIGTERM);
  EXPECT_EQ(run.wait_exit(), std::optional<int>(0)) << run.output();
  const std::string out = run.output();
  EXPECT_EQ(out.find("kill " + std::to_string(qdrant)), std::string::npos) << out;
  EXPECT_NE(out.find("Shutdown completed"), std::string::npos);
  EXPECT_NE(read_file(home.logs() / "qdrant.log").find("TerminatedPayload { code: None, signal: Some(6) }"),
            std::string::npos);
}

TEST(DocumentAiModels, AFolderThatCannotBeMadeIsReportedAndTheProgramStarts) {
  Home home;
  fs::create_directories(home.root);
  std::ofstream(home.root / "plain") << "x";
  ProgramRun run(home, {{"LEXAVO_MODE", "LOCAL"}, {"LAYOUT_MODEL_PATH", (home.root / "plain" / "models").string()}});
  ASSERT_TRUE(run.wait_for("Velmora is ready", 90s)) << run.output();
  const std::string out = run.output();
  EXPECT_NE(out.find("velmora_lib::pipeline"), std::string::npos) << out;
  EXPECT_NE(out.find("Init Lexavo Models error: create models dir error, Not a directory (os error 20)"),
            std::string::npos)
      << out;
  run.signal(SIGTERM);
  EXPECT_EQ(run.wait_exit(), std::optional<int>(0)) << run.output();
}

// A superuser password the cluster was not made with stops the start with the server's
// refusal and the settings that mend it.
TEST(DatabaseLogin, APasswordTheClusterWasNotMadeWithIsNamedByItsSetting) {
  Home home;
  {
    ProgramRun first(home);
    ASSERT_TRUE(first.wait_for("Velmora is ready", 90s)) << first.output();
    first.signal(SIGTERM);
    ASSERT_EQ(first.wait_exit(), std::optional<int>(0)) << first.output();
  }
  ProgramRun changed(home, {{"EMBEDDED_PG_PASSWORD", "another-password"}});
  const auto status = changed.wait_exit(120s);
  ASSERT_TRUE(status.has_value()) << changed.output();
  EXPECT_NE(*status, 0);
  const std::string out = changed.output();
  EXPECT_NE(out.find("password authentication failed for user \"postgres\". The database server at 127.0.0.1:"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" refused user postgres with the password of EMBEDDED_PG_PASSWORD: set EMBEDDED_PG_PASSWORD to "
                     "the password that user has there (a cluster keeps the password it was made with; changing the "
                     "setting does not change it), and when DATABASE_URL names a server of your own, give its URL "
                     "that password too"),
            std::string::npos)
      << out;
  EXPECT_FALSE(fs::exists(home.pg_data() / "postmaster.pid"));
}
