#pragma once
// Where the tests find the built library, the C client and the fixtures.

#include <filesystem>
#include <string>
#include <vector>

namespace libfendrel::testing {

std::filesystem::path library_path();
std::filesystem::path c_client_path();
std::filesystem::path fixture_path(const std::string& relative);

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);

// A fresh folder removed again on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace libfendrel::testing
