// Ports for servers started on loopback: free to listen on, and out of the range the
// kernel hands to outgoing connections, so a server stopped and started again on its
// port finds it still free.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "utils/loopback_port.hpp"

namespace {

bool can_listen(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return ok;
}

TEST(LoopbackPort, IsFreeAndBelowTheEphemeralRange) {
  std::uint32_t low = 0;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
  ASSERT_GT(low, 11000u) << "this machine leaves no room below its ephemeral ports";
  std::set<std::uint16_t> seen;
  for (int i = 0; i < 20; ++i) {
    const auto port = utils::free_loopback_port();
    EXPECT_GE(port, 10000u);
    EXPECT_LT(port, low);
    EXPECT_TRUE(can_listen(port)) << port;
    seen.insert(port);
  }
  EXPECT_GT(seen.size(), 10u) << "ports are picked apart, not counted up from one place";
}

}  // namespace
