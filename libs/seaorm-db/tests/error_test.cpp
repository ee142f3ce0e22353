/*
 * Checks how database errors are worded and what log_err writes when a result passes through it.
 * Each logging test creates its LogCapture first, so that it holds the default logger before
 * log_err runs, then compares the captured lines with the result handed back.
 */
#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "seaorm_db/error.hpp"
#include "seaorm_db/log_err.hpp"

using namespace seaorm_db;

TEST(DataBaseErr, DisplayDebugAndSource) {
  // The code 42P01 appears in neither expected text: display and debug show just the kind and the
  // message.
  DbErr db{DbErrKind::Exec, "relation \"x\" does not exist", "42P01", "", {}};
  struct Case {
    DataBaseErr e;
    const char* display;
    const char* debug;
    bool has_source;
  };
  const Case cases[] = {
      {DataBaseErr(db), "query db error: Execution Error: relation \"x\" does not exist",
       "Db(Exec(\"relation \\\"x\\\" does not exist\"))", true},
      {DataBaseErr::not_found(), "query result not found", "NotFound", false},
      {DataBaseErr::other("disk full"), "Db error, disk full", "Other(\"disk full\")", false},
      {DataBaseErr::other("say \"hi\""), "Db error, say \"hi\"", "Other(\"say \\\"hi\\\"\")", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.display(), c.display);
    EXPECT_EQ(c.e.debug(), c.debug);
    // An error that wraps a DbErr has a source; not_found and other have none.
    EXPECT_EQ(c.e.source() != nullptr, c.has_source);
  }
  // Passing true selects the multi-line form, with the field indented by four spaces and followed
  // by a comma.
  EXPECT_EQ(DataBaseErr::other("x").debug(true), "Other(\n    \"x\",\n)");
}

TEST(LogErr, LogsErrorsOnceAndPassesValuesThrough) {
  LogCapture log;
  tl::expected<int, DataBaseErr> ok = 7;
  EXPECT_EQ(*log_err(ok), 7);
  // Checked before the failures below, because captured lines accumulate for the life of the
  // capture.
  EXPECT_TRUE(log.lines().empty());

  auto nf = log_err(tl::expected<int, DataBaseErr>(tl::unexpected(DataBaseErr::not_found())));
  EXPECT_TRUE(nf.error().is_not_found());
  // An empty message still logs its prefix, so the line expected below ends in a space after the
  // comma.
  auto empty = log_err(tl::expected<int, DataBaseErr>(tl::unexpected(DataBaseErr::other(""))));
  EXPECT_TRUE(empty.error().is_other());
  auto raw = log_err(tl::expected<int, DbErr>(tl::unexpected(DbErr::custom("boom"))));
  EXPECT_EQ(log.count("error|seaorm_db: error: query result not found"), 1);
  EXPECT_EQ(log.count("error|seaorm_db: error: Db error, "), 1);
  EXPECT_EQ(log.count("error|seaorm_db: error: Custom Error: boom"), 1);
}

// A server away for now only traces: whoever passes the failure on says it once, with what
// it was doing, not each statement that met it.
TEST(LogErr, AServerAwayForNowOnlyTraces) {
  LogCapture log;
  auto gone = log_err(tl::expected<int, DataBaseErr>(tl::unexpected(DbErr::conn("Connection refused"))));
  auto busy = log_err(tl::expected<int, DbErr>(tl::unexpected(DbErr::timeout())));
  EXPECT_TRUE(gone.error().is_db());
  EXPECT_EQ(busy.error().kind, DbErrKind::Timeout);
  // Asserted before the loop, which would pass without checking anything if no line had been
  // captured.
  ASSERT_EQ(log.lines().size(), 2u);
  for (const auto& line : log.lines()) {
    EXPECT_TRUE(line.starts_with("debug|seaorm_db:")) << line;
    EXPECT_NE(line.find("repeat the request in a few seconds"), std::string::npos) << line;
  }
}

TEST(LogErr, NothingWrittenWhenErrorsAreFilteredOut) {
  LogCapture log;
  // Must follow the LogCapture, whose constructor installs a logger at trace level; the level set
  // here goes to that logger, not to the one restored afterwards.
  spdlog::default_logger()->set_level(spdlog::level::off);
  auto r = log_err(tl::expected<int, DataBaseErr>(tl::unexpected(DataBaseErr::other("x"))));
  EXPECT_TRUE(r.error().is_other());
  EXPECT_TRUE(log.lines().empty());
}
