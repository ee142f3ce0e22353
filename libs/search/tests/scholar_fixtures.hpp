#pragma once
// The hand-written answers of the scholarly services in tests/data/scholar.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace search::testing {

inline std::string scholar_fixture(const std::string& name) {
  const char* src = std::getenv("VELMORA_SOURCE_DIR");
  std::ifstream in(std::string(src ? src : ".") + "/libs/search/tests/data/scholar/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace search::testing
