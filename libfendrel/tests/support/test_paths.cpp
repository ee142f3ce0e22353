#include "support/test_paths.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace libfendrel::testing {

std::filesystem::path library_path() { return FENDREL_LIBRARY_PATH; }
std::filesystem::path c_client_path() { return FENDREL_C_CLIENT_PATH; }
std::filesystem::path fixture_path(const std::string& relative) {
    return std::filesystem::path(FENDREL_TESTS_DIR) / "fixtures" / relative;
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fendrel-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace libfendrel::testing
