/*
 * Runs the installer against a temporary folder, with a lookup that serves bytes held by the
 * fixture. Mode and folder live in the shared configuration, so each test calls configure before
 * it installs. Together the tests cover replacing a model, the cases that succeed without writing,
 * and the wording of errors.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "ardo_doc/lexavo.hpp"
#include "conf/config.hpp"
#include "test_support/config_env.hpp"
#include "test_support/temp_dir.hpp"

using namespace ardo_doc::lexavo;
namespace fs = std::filesystem;

namespace {

class ModelInstall : public testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::fill_config_environment(); }

  void configure(const std::string& mode, const fs::path& dir) {
    conf::update_config([&](conf::Config& c) {
      c.lexavo_mode = mode;
      c.lexavo_model_path = dir.string();
    });
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  test_support::TempDir dir_{"ardo-doc"};
  fs::path root_ = dir_.path();
  std::string bytes_ = std::string("\x08\x07onnx-model-bytes", 18);
  // Reads bytes_ at the time of the call, so a test that assigns new bytes changes what the next
  // install writes.
  ModelLookup lookup_ = [this](std::string_view name) -> std::optional<std::string_view> {
    if (name == kLayoutModelName) return std::string_view(bytes_);
    return std::nullopt;
  };
};

}  // namespace

TEST_F(ModelInstall, LocalModeWritesTheModelAndRewritesIt) {
  fs::path dir = root_ / "a" / "models";
  configure("LOCAL", dir);
  ASSERT_TRUE(init_lexavo_models_from(lookup_).has_value());
  EXPECT_EQ(read(dir / "epoch83.onnx"), bytes_);
  bytes_ = "second version";
  ASSERT_TRUE(init_lexavo_models_from(lookup_).has_value());
  EXPECT_EQ(read(dir / "epoch83.onnx"), "second version");
  // One entry means the temporary file was renamed and not left beside the model.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);  // no leftovers
}

TEST_F(ModelInstall, OtherModesAndMissingModelWriteNothing) {
  fs::path dir = root_ / "models";
  // Differs from LOCAL only in case, and the comparison is exact, so not even the folder is
  // created.
  configure("local", dir);
  EXPECT_TRUE(init_lexavo_models_from(lookup_).has_value());
  EXPECT_FALSE(fs::exists(dir));
  configure("LOCAL", dir);
  EXPECT_TRUE(init_lexavo_models_from([](std::string_view) { return std::nullopt; }).has_value());
  // The folder is made before the lookup is asked, so it exists although no model was found.
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_FALSE(fs::exists(dir / "epoch83.onnx"));
  // The build ships no model here, so the program's own set is empty.
  EXPECT_FALSE(embedded_model("epoch83.onnx").has_value());
  EXPECT_TRUE(init_lexavo_models().has_value());
}

TEST_F(ModelInstall, FailuresAreErrorTexts) {
  fs::create_directories(root_);
  std::ofstream(root_ / "plain") << "x";
  // The folder path names a plain file: it exists, so no directory is created, and opening the
  // temporary file beneath it fails with ENOTDIR, 20 on Linux.
  configure("LOCAL", root_ / "plain");
  auto file_as_dir = init_lexavo_models_from(lookup_);
  ASSERT_FALSE(file_as_dir.has_value());
  EXPECT_EQ(file_as_dir.error(), "Not a directory (os error 20)");

  // Here the path can't exist below a file, so the failure comes from creating the directory and
  // carries that prefix.
  configure("LOCAL", root_ / "plain" / "below");
  auto no_dir = init_lexavo_models_from(lookup_);
  ASSERT_FALSE(no_dir.has_value());
  EXPECT_EQ(no_dir.error().rfind("create models dir error, ", 0), 0u) << no_dir.error();
}
