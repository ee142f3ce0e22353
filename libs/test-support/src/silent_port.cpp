/*
 * Listens on a loopback TCP port while nothing here accepts: the kernel completes the handshakes
 * as far as the backlog allows, so a client connects and then hears nothing until the destructor
 * closes the socket.
 */
#include "test_support/silent_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace test_support {

SilentPort::SilentPort(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  const int yes = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Read before close, which may overwrite errno.
    const std::string cause = std::strerror(errno);
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("cannot listen on loopback port " + std::to_string(port) + ": " + cause);
  }
  // For port 0 this is the number the kernel picked.
  port_ = ntohs(addr.sin_port);
}

SilentPort::~SilentPort() { ::close(fd_); }

}  // namespace test_support
