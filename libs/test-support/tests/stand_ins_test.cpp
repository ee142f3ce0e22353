// Private folders and the filled configuration environment.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "conf/config.hpp"
#include "test_support/config_env.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace fs = std::filesystem;

TEST(TempDir, IsFreshPrivateAndGoneAfterwards) {
  fs::path kept;
  {
    test_support::TempDir a("stand-ins");
    test_support::TempDir b("stand-ins");
    EXPECT_NE(a.path(), b.path());
    EXPECT_TRUE(fs::is_directory(a.path()));
    // Masking with perms::all (0777) leaves set-id and sticky bits out of the comparison;
    // owner_all is 0700.
    EXPECT_EQ(fs::status(a.path()).permissions() & fs::perms::all, fs::perms::owner_all);
    // The subfolder "x" was not made beforehand, so write_file has to create it.
    test_support::write_file(a / "x" / "y.txt", "bytes");
    EXPECT_EQ(test_support::read_file(a / "x" / "y.txt"), "bytes");
    kept = a.path();
  }
  EXPECT_FALSE(fs::exists(kept));
  // A missing file reads as empty text, so an empty result alone does not prove that a file
  // exists.
  EXPECT_EQ(test_support::read_file(kept / "x" / "y.txt"), "");
}

TEST(ConfigEnvironment, LoadsTheConfigurationAndKeepsWhatTheTestSet) {
  ::setenv("EMBEDDING_MODEL", "chosen-by-the-test", 1);
  // Must run after the setenv above: the point is that filling leaves a variable already set
  // alone.
  test_support::fill_config_environment();
  auto config = conf::config();
  EXPECT_EQ(config->embedding_model, "chosen-by-the-test");
  EXPECT_EQ(config->chunk_size, 512u);
  EXPECT_EQ(config->chunk_overlap, 64u);
}
