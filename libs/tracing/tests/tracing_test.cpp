/*
 * Checks the log from macro to written bytes: line layout, filtering, escaping, file naming and
 * recovery from a full disk. The first test installs the process-wide output and reads the same
 * events back from a string stream and from the day's file. The full-disk test uses a logger of
 * its own, so it does not depend on that installation.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "test_support/small_disk.hpp"
#include "test_support/temp_dir.hpp"
#include "tracing/daily_file_sink.hpp"
#include "tracing/tracing.hpp"

namespace fs = std::filesystem;

TEST(Tracing, LineLayoutTargetFilterAndDailyFile) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("tracing-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ostringstream out;
  auto file = std::make_shared<tracing::DailyFileSink>(dir, "velmora.log");
  // install() succeeds once per process, so no earlier test in this program may have installed an
  // output.
  ASSERT_TRUE(tracing::install({std::make_shared<spdlog::sinks::ostream_sink_mt>(out), file}, spdlog::level::debug,
                               {{"noisy_driver", spdlog::level::err}}));
  EXPECT_FALSE(tracing::install_stdout("info"));
  EXPECT_TRUE(tracing::installed());

  TRACE_INFO("velmora_lib::state", "hello {}", 42);
  // Debug passes the logger's level, but the "noisy_driver" prefix asks for err; the trace event
  // below already fails at the logger's level.
  TRACE_DEBUG("noisy_driver::query", "hidden");
  TRACE_ERROR("noisy_driver", "shown");
  TRACE_EVENT(spdlog::level::trace, "velmora", "too verbose");
  // An outside text's control bytes reach the log escaped; tabs stay.
  TRACE_WARN("velmora", "model said {}", std::string("bad\0text\x1b[31m\tend", 17));
  spdlog::default_logger()->flush();

  const std::string text = out.str();
  // 2026-12-17T18:27:48.123456Z  INFO 1234 velmora_lib::state:NN: hello 42
  std::istringstream lines(text);
  std::string first;
  std::getline(lines, first);
  // Guards the fixed positions read below: the time stamp fills indexes 0 to 26, with 'T' at 10
  // and 'Z' at 26.
  ASSERT_GE(first.size(), 28u) << first;
  EXPECT_EQ(first[10], 'T');
  EXPECT_EQ(first[26], 'Z') << first;
  // Six characters: the separating space, then " INFO" padded to five.
  EXPECT_EQ(first.substr(27, 6), "  INFO") << first;
  EXPECT_NE(first.find(" velmora_lib::state:"), std::string::npos);
  EXPECT_NE(first.find(": hello 42"), std::string::npos);
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_NE(text.find("ERROR"), std::string::npos);
  EXPECT_EQ(text.find("too verbose"), std::string::npos);

  const fs::path today = dir / tracing::DailyFileSink::file_name("velmora.log", spdlog::log_clock::now());
  std::ifstream in(today);
  std::stringstream file_text;
  file_text << in.rdbuf();
  EXPECT_NE(file_text.str().find("hello 42"), std::string::npos);
  EXPECT_EQ(file_text.str().find('\x1b'), std::string::npos);
  // The NUL and the escape byte each became four visible characters, while the tab went through
  // unchanged.
  EXPECT_NE(file_text.str().find("model said bad\\x00text\\x1b[31m\tend\n"), std::string::npos) << file_text.str();
  EXPECT_EQ(file_text.str().find('\0'), std::string::npos);
  fs::remove_all(dir);
}

TEST(Tracing, DailyFileNameIsTheUtcDate) {
  // 2025-03-02T23:30:00Z is already 3 March east of UTC: the name follows UTC.
  const auto when = spdlog::log_clock::from_time_t(1740958200);
  EXPECT_EQ(tracing::DailyFileSink::file_name("velmora.log", when), "velmora.log.2025-03-02");
}

// The log folder's disk fills and is given room again: what came meanwhile is lost, and
// the first event written after it says how many were.
TEST(Tracing, EventsLostToAFullDiskAreCountedWhenTheLogCanBeWrittenAgain) {
  const test_support::TempDir mount_point("full-log");
  // Declared after the folder it uses, so it is destroyed before that folder is.
  test_support::SmallDisk disk(mount_point.path(), 256u * 1024);
  auto file = std::make_shared<tracing::DailyFileSink>(disk.folder(), "velmora.log");
  // Leaves only message and line end, so the whole file can be compared exactly.
  file->set_pattern("%v");
  spdlog::logger logger("disk", file);
  logger.flush_on(spdlog::level::trace);
  disk.fill();  // the log file is still empty: its first byte needs room
  // Each event fails on its own and raises the sink's counter, which reaches 3.
  for (int i = 0; i < 3; ++i) logger.info("lost {}", i);
  disk.free_space();
  logger.info("after");

  std::ifstream in(disk.folder() / tracing::DailyFileSink::file_name("velmora.log", spdlog::log_clock::now()));
  std::stringstream text;
  text << in.rdbuf();
  // The note comes first, on its own line, because the sink formats it ahead of the event that got
  // through.
  EXPECT_EQ(text.str(),
            "3 log events were lost: they could not be written to " + disk.folder().string() + "\nafter\n");
}
