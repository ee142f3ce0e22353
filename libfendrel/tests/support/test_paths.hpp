#pragma once
// Where the tests find the built library, the C client and the fixtures.

#include <filesystem>
#include <string>
#include <vector>

#include "test_support/temp_dir.hpp"

namespace libfendrel::testing {

std::filesystem::path library_path();
std::filesystem::path c_client_path();
std::filesystem::path fixture_path(const std::string& relative);

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);

using test_support::TempDir;

}  // namespace libfendrel::testing
