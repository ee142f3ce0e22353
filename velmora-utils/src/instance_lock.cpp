#include "velmora_utils/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace fs = std::filesystem;

namespace velmora_utils::instance_lock {
namespace {

std::optional<pid_t> pid_in(int fd) {
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return std::nullopt;
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  if (end == text || pid <= 0) return std::nullopt;
  return static_cast<pid_t>(pid);
}

Refusal failure(const std::string& what, const fs::path& file) {
  return Refusal{false, std::nullopt, what + " " + file.string() + ": " + std::strerror(errno)};
}

}  // namespace

tl::expected<void, Refusal> hold(const fs::path& file) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return tl::unexpected(failure("cannot open", file));
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    Refusal refusal = errno == EWOULDBLOCK ? Refusal{true, pid_in(fd), {}} : failure("cannot lock", file);
    ::close(fd);
    return tl::unexpected(refusal);
  }
  // The whole text in one write, then cut to it: a reader sees either the former holder's
  // pid or this one, never a part.
  const std::string text = std::to_string(::getpid()) + "\n";
  if (::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()))
    (void)!::ftruncate(fd, static_cast<off_t>(text.size()));
  return {};  // the descriptor stays open, and the lock held, until the process ends
}

}  // namespace velmora_utils::instance_lock
