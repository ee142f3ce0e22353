/*
 * Checks the clean-up and the export of log files on real files, with folders taken from a
 * TestFolder handle. The clean-up tests fill a log folder and look at what survives, or point the
 * handle at a folder that cannot exist. The archive test exports, reads the zip back through a
 * libzip helper that also checks each entry's metadata, then exports again from an emptied folder.
 */
#include <zip.h>

#include <set>

#include <gtest/gtest.h>

#include "test_folder.hpp"
#include "velmora_utils/log.hpp"
#include "velmora_utils/path.hpp"

namespace fs = std::filesystem;
using namespace velmora_utils;
using namespace std::chrono;

TEST(LogCleanUp, KeepsLogsAndRecentDailyFilesOnly) {
  TestFolder t;
  auto app = t.app();
  const fs::path dir = path::app_log_dir(app);
  const std::set<std::string> kept = {"velmora.log.2025-03-07", "velmora.log.2025-03-10", "qdrant.log", "chat.log",
                                      "old.log"};
  // With 3 days kept and 10 March as today, 7 March is the oldest date to stay and 6 March goes.
  // 30 February is no real date, and the recent date on "lg." does not save it.
  const std::set<std::string> deleted = {
      "velmora.log.2025-03-06", "velmora.log.old", "notes.txt",    "README", "velmora",
      "velmora.log.2025-02-30", ".hidden",         "lg.2025-03-09"};
  for (auto& n : kept) test_support::write_file(dir / n, "x");
  for (auto& n : deleted) test_support::write_file(dir / n, "x");
  test_support::write_file(dir / "sub" / "notes.txt", "x");

  log::clean_old_log_at(app, 3, sys_days(year(2025) / March / 10));
  for (auto& n : kept) EXPECT_TRUE(fs::exists(dir / n)) << n;
  for (auto& n : deleted) EXPECT_FALSE(fs::exists(dir / n)) << n;
  EXPECT_TRUE(fs::exists(dir / "sub" / "notes.txt"));
}

TEST(LogCleanUp, MissingFolderIsNoError) {
  TestFolder t;
  auto app = t.app();
  // Nothing can be created below /proc, even by root, so the folder stays missing; the test passes
  // if the call returns without throwing.
  app.resolve_log_dir = [] { return std::optional(fs::path("/proc/velmora-no-such-dir/logs")); };
  log::clean_old_log(app, 3);  // only logs
}

std::map<std::string, std::string> read_archive(const fs::path& p) {
  std::map<std::string, std::string> entries;
  int err = 0;
  zip_t* z = zip_open(p.c_str(), ZIP_RDONLY, &err);
  EXPECT_NE(z, nullptr);
  if (!z) return entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, i, 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, i, 0);
    zip_fread(f, data.data(), st.size);
    zip_fclose(f);
    zip_uint8_t os = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(z, i, 0, &os, &attributes);
    EXPECT_EQ(os, ZIP_OPSYS_UNIX);
    // The upper 16 bits hold the Unix mode: 0100000 marks a regular file, 0755 its permissions.
    EXPECT_EQ(attributes >> 16, 0100755u);
    EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
    struct tm* when = localtime(&st.mtime);
    // Zip's DOS timestamps begin in 1980, so tm_year is 80 here, whatever the age of the log.
    EXPECT_EQ(when->tm_year + 1900, 1980);
    entries[st.name] = data;
  }
  zip_close(z);
  return entries;
}

TEST(LogArchive, HoldsEveryFileUnderItsBareNameInAPrivateFile) {
  TestFolder t;
  auto app = t.app();
  // The archive is named after the identifier, so the temporary folder's name is added to set this
  // run's file apart.
  app.identifier = "org.velmora.test-" + t.root.filename().string();
  const fs::path dir = path::app_log_dir(app);
  test_support::write_file(dir / "velmora.log.2025-03-10", "today\n");
  test_support::write_file(dir / "models" / "chat.log", "chat\n");

  auto archive = log::archive_log(app);
  ASSERT_TRUE(archive) << archive.error();
  EXPECT_EQ(archive->filename(), app.identifier + ".zip");
  // The mask drops the set-id and sticky bits, leaving 0600 for the file and 0700 for its folder.
  EXPECT_EQ(fs::status(*archive).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(archive->parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  auto entries = read_archive(*archive);
  EXPECT_EQ(entries,
            (std::map<std::string, std::string>{{"velmora.log.2025-03-10", "today\n"}, {"chat.log", "chat\n"}}));

  // A second export replaces the first; an empty folder still gives a valid archive.
  fs::remove_all(dir);
  // remove_all took the log folder too, so it is made again to be present but empty.
  fs::create_directories(dir);
  auto again = log::archive_log(app);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(read_archive(*again).empty());
  fs::remove_all(again->parent_path());
}
