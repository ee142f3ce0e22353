#include "velmora_lib/api_key_secret.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "velmora_utils/path.hpp"

namespace fs = std::filesystem;

namespace velmora_lib {

tl::expected<std::string, std::string> api_key_secret(const velmora_utils::AppHandle& app) {
  if (const char* v = std::getenv("API_KEY_SECRET"); v != nullptr && *v != '\0') return std::string(v);
  const fs::path dir = velmora_utils::path::app_data_dir(app);
  const fs::path file = dir / "api_key_secret";
  std::error_code ec;
  fs::create_directories(dir, ec);
  std::array<unsigned char, 32> bytes{};
  if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
    return tl::unexpected(std::string("no random bytes for the API-key secret"));
  std::string fresh;
  for (unsigned char b : bytes) fresh += fmt::format("{:02x}", b);
  // Created exclusively: of two racing first starts, the one that loses reads the winner's.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    const bool ok = ::write(fd, fresh.data(), fresh.size()) == static_cast<ssize_t>(fresh.size());
    ::close(fd);
    if (!ok) return tl::unexpected(fmt::format("cannot write {}", file.string()));
    return fresh;
  }
  if (errno != EEXIST) return tl::unexpected(fmt::format("cannot create {}: {}", file.string(), std::strerror(errno)));
  std::ifstream in(file);
  std::string secret;
  std::getline(in, secret);
  if (secret.empty()) return tl::unexpected(fmt::format("{} is empty", file.string()));
  return secret;
}

}  // namespace velmora_lib
