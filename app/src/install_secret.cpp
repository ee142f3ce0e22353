/*
 * Gives back a secret that stays the same from one start to the next. A non-empty environment
 * setting wins and touches no file; otherwise the secret comes from a file in the app data
 * directory, created with random content on first use. An existing file is accepted only after its
 * type and owner have been checked.
 */
#include "velmora_lib/install_secret.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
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

tl::expected<std::string, std::string> install_secret(const velmora_utils::AppHandle& app, const char* setting,
                                                      std::string_view file_name) {
  if (const char* v = std::getenv(setting); v != nullptr && *v != '\0') return std::string(v);
  const fs::path dir = velmora_utils::path::app_data_dir(app);
  const fs::path file = dir / file_name;
  // A failure here is not reported on its own, as the open below then fails and names the file.
  std::error_code ec;
  fs::create_directories(dir, ec);
  std::array<unsigned char, 32> bytes{};
  if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
    return tl::unexpected(fmt::format("no random bytes for {}", file.string()));
  std::string fresh;
  // Two digits a byte, with a leading zero where needed: 10 becomes 0a, and 32 bytes give 64
  // characters.
  for (unsigned char b : bytes) fresh += fmt::format("{:02x}", b);
  // Created exclusively: of two racing first starts, the one that loses reads the winner's.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    // Synced before the secret is handed out, so that a crash does not lose a secret already in
    // use.
    const bool ok = ::write(fd, fresh.data(), fresh.size()) == static_cast<ssize_t>(fresh.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
      // A half-written file left behind would be read as the secret on the next start.
      fs::remove(file, ec);
      return tl::unexpected(fmt::format("cannot write {}", file.string()));
    }
    return fresh;
  }
  if (errno != EEXIST) return tl::unexpected(fmt::format("cannot create {}: {}", file.string(), std::strerror(errno)));
  struct stat st {};
  // lstat does not follow links, so a symbolic link fails the regular file test.
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
    return tl::unexpected(fmt::format("{} is not a file of this user", file.string()));
  if ((st.st_mode & 077) != 0) ::chmod(file.c_str(), 0600);
  std::ifstream in(file);
  std::string secret;
  std::getline(in, secret);
  if (secret.empty()) return tl::unexpected(fmt::format("{} is empty", file.string()));
  return secret;
}

}  // namespace velmora_lib
