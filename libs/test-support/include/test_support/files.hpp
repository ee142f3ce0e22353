#pragma once
// Whole-file reads and writes for test set-up and checks.
#include <filesystem>
#include <string>

namespace test_support {

// The file's bytes; "" when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Creates the parent folders, then replaces the file with `bytes`; throws on failure.
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace test_support
