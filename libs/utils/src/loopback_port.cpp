#include "utils/loopback_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>

namespace utils {
namespace {

// Below the program's own fixed ports (20500, 30000, 40000, 50100 and up).
constexpr std::uint32_t kFirst = 10000;
constexpr std::uint32_t kEnd = 20000;
constexpr std::uint32_t kLeastRoom = 1000;

std::uint32_t ephemeral_low() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  std::uint32_t low = 0;
  return range >> low ? low : 32768;
}

// Binds `port` (0: the kernel's choice) and answers the port bound, or 0.
std::uint16_t bind_probe(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  socklen_t len = sizeof addr;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  ::close(fd);
  return ok ? ntohs(addr.sin_port) : 0;
}

}  // namespace

std::uint16_t free_loopback_port() {
  const std::uint32_t end = std::min(kEnd, ephemeral_low());
  if (end >= kFirst + kLeastRoom) {
    // Processes started at once probe apart from each other.
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<std::uint32_t> pick(kFirst, end - 1);
    for (int attempt = 0; attempt < 200; ++attempt)
      if (auto port = bind_probe(static_cast<std::uint16_t>(pick(random)))) return port;
  }
  return bind_probe(0);
}

}  // namespace utils
