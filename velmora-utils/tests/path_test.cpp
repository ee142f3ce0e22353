/*
 * Checks which folders the path functions derive from an application handle: from its resolvers,
 * from the home folder when those are absent, and from the XDG variables on Linux. Expected paths
 * are spelled out by hand, and the fallback test also captures the log output.
 */
#include <sstream>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "test_folder.hpp"
#include "velmora_utils/path.hpp"

namespace fs = std::filesystem;
using namespace velmora_utils;

TEST(Folders, ResolverAnswers) {
  TestFolder t;
  auto app = t.app();
  const fs::path data = t.root / "data" / "org.velmora.test";
  EXPECT_EQ(path::app_data_dir(app), data);
  EXPECT_EQ(path::app_data_dir(app, {"qdrant"}), data / "qdrant");
  EXPECT_EQ(path::app_data_dir(app, {"postgres", "data"}), data / "postgres" / "data");
  EXPECT_EQ(path::model_dir(app), data / "models");
  EXPECT_FALSE(fs::exists(path::model_dir(app)));  // never created here
  EXPECT_EQ(path::tmp_dir_inner(app), fs::temp_directory_path());
}

TEST(Folders, FallbackBelowHomeAndLogFolderCreatedOnceWithOneLine) {
  TestFolder t;
  auto app = t.app(/*resolver_works=*/false);
  const fs::path data = t.root / "home" / ".tolvane" / "org.velmora.test";
  EXPECT_EQ(path::app_data_dir(app), data);

  std::ostringstream out;
  // app_log_dir reports through spdlog's default logger, so that logger is swapped for one writing
  // into `out` before the first call.
  auto logger = std::make_shared<spdlog::logger>("capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
  spdlog::set_default_logger(logger);
  EXPECT_EQ(path::app_log_dir(app), data / "logs");
  EXPECT_TRUE(fs::is_directory(data / "logs"));
  // The folder exists by now, so this call must add no second line.
  path::app_log_dir(app);
  const std::string text = out.str();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("null"));  // `out` dies with this test
  EXPECT_NE(text.find("init app log dir " + (data / "logs").string()), std::string::npos);
  // First and last match coincide only for a single occurrence; the check above rules out both
  // being npos.
  EXPECT_EQ(text.find("init app log dir"), text.rfind("init app log dir"));
}

// The XDG rules demand absolute paths, so the relative state folder is ignored and .local/state
// below HOME takes its place, while the absolute data folder is used as given.
TEST(Folders, LinuxDefaultsFollowXdg) {
  ::setenv("XDG_DATA_HOME", "/xdg/data", 1);
  ::setenv("XDG_STATE_HOME", "relative/ignored", 1);
  ::setenv("HOME", "/home/reader", 1);
  auto app = AppHandle::for_identifier("org.velmora.app");
  EXPECT_EQ(path::app_data_dir(app), fs::path("/xdg/data/org.velmora.app"));
  EXPECT_EQ(*app.resolve_log_dir(), fs::path("/home/reader/.local/state/org.velmora.app/logs"));
  EXPECT_EQ(path::app_run_dir(app), fs::path("/home/reader/.local/state/org.velmora.app/run"));
}
