#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "test_support/hostile_files.hpp"
#include "utils/zip_bound.hpp"

namespace {

namespace fs = std::filesystem;
using utils::zip_bound::check_inflated_size;

class ZipBound : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zip-bound-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string file(const std::string& name, const std::string& bytes) const {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  fs::path dir_;
};

TEST_F(ZipBound, ArchivesThatInflatePastTheBoundAreRefused) {
  const std::string refusal =
      "The file is a compressed archive whose contents inflate past 1024 MB, or a part of it more than 100 times its "
      "stored size; it was not converted or read";
  struct Row {
    const char* name;
    std::string bytes;
  };
  const Row rows[] = {
      // A slide of 250 MB in a file of a few hundred kilobytes, its headers telling the truth ...
      {"slide.pptx", test_support::inflating_zip("ppt/slides/slide1.xml", 250u << 20)},
      // ... or claiming 1 KB for it.
      {"lying.docx", test_support::inflating_zip("word/document.xml", 250u << 20, false)},
      // A file of another name is looked at by its bytes.
      {"notes.txt", test_support::inflating_zip("ppt/slides/slide1.xml", 250u << 20)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_LT(row.bytes.size(), 1u << 20);
    auto checked = check_inflated_size(file(row.name, row.bytes));
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), refusal);
  }
  // The total bound holds for members of ordinary ratios too.
  auto small_bound = check_inflated_size(file("eight.pptx", test_support::inflating_zip("ppt/a.xml", 8u << 20)),
                                         {4u << 20, 100, 16u << 20});
  EXPECT_FALSE(small_bound);
}

TEST_F(ZipBound, OrdinaryFilesPass) {
  const fs::path fixtures = UTILS_FIXTURES_DIR;
  EXPECT_TRUE(check_inflated_size((fixtures / "conversion_sample.docx").string()));
  EXPECT_TRUE(check_inflated_size((fixtures / "conversion_sample.csv").string()));
  EXPECT_TRUE(check_inflated_size(file("short", "PK")));
  EXPECT_TRUE(check_inflated_size(file("not-really.docx", "PK\x03\x04 and then nothing of a zip")));
  // Repetitive but small: below the size the ratio applies from.
  EXPECT_TRUE(check_inflated_size(file("eight.pptx", test_support::inflating_zip("ppt/a.xml", 8u << 20))));
  EXPECT_TRUE(check_inflated_size((dir_ / "missing.docx").string()));
}

}  // namespace
