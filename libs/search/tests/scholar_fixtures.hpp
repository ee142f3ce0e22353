#pragma once
// The hand-written answers of the scholarly services in tests/data/scholar. A fixture
// names its source format in its header: an XML comment, or leading lines starting
// with "#" in the formats without comments (JSON bodies, whole HTTP answers), which are
// cut off here.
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
  std::string text = s.str();
  while (text.starts_with("#")) {
    const auto end = text.find('\n');
    text.erase(0, end == std::string::npos ? text.size() : end + 1);
  }
  return text;
}

}  // namespace search::testing
