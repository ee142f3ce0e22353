#include "test_support/small_disk.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_support {

SmallDisk::SmallDisk(std::filesystem::path folder, std::size_t bytes)
    : folder_(std::move(folder)), filler_(folder_ / ".filler") {
  std::filesystem::create_directories(folder_);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
  if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
    throw std::runtime_error("cannot mount a small disk on " + folder_.string() + ": " + std::strerror(errno));
}

SmallDisk::~SmallDisk() {
  // Lazily: a server that still holds a file there lets go when it ends.
  (void)::umount2(folder_.c_str(), MNT_DETACH);
}

void SmallDisk::fill() {
  const int fd = ::open(filler_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + filler_.string() + ": " + std::strerror(errno));
  // Large pieces first, then single bytes, until not even one fits.
  std::vector<char> piece(64 * 1024, 'f');
  for (std::size_t size = piece.size(); size > 0; size /= 2)
    while (::write(fd, piece.data(), size) == static_cast<ssize_t>(size)) {
    }
  ::close(fd);
}

void SmallDisk::free_space() { std::filesystem::remove(filler_); }

}  // namespace test_support
