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

}  // namespace libfendrel::testing
