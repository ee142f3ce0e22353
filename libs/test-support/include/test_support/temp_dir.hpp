#pragma once
// A fresh private folder for one test (or one fixture), removed with everything in it
// on destruction. Names are unique per process and call, so test binaries can run side
// by side.
#include <filesystem>
#include <string>

namespace test_support {

class TempDir {
 public:
  // "<system temp>/velmora-<tag>-XXXXXX"; throws std::runtime_error when it cannot be made.
  explicit TempDir(const std::string& tag = "test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

 private:
  std::filesystem::path path_;
};

}  // namespace test_support
