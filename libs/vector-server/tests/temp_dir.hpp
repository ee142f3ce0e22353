#pragma once
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

namespace vector_server::testing {

// A fresh folder of its own for each test, so test binaries can run side by side.
inline std::filesystem::path temp_dir(const std::string& tag) {
  auto dir = std::filesystem::temp_directory_path() /
             ("velmora-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace vector_server::testing
