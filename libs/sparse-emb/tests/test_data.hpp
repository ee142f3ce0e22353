/*
 * Finds the test model's folder and reads whole files for the tests.
 */
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace sparse_emb::testing {

// Without the variable, the path is relative to the working directory.
inline std::filesystem::path standin_folder() {
  const char* src = std::getenv("VELMORA_SOURCE_DIR");
  return std::filesystem::path(src ? src : ".") / "libs/sparse-emb/tests/data/bm42-standin";
}

// A file that cannot be opened gives an empty string, not an error.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace sparse_emb::testing
