#pragma once
// A loopback port whose connections the kernel accepts and nobody ever reads or answers:
// a server that hangs, or one caught half way through a restart. Closed on destruction.
#include <cstdint>

namespace test_support {

class SilentPort {
 public:
  // On `port` (0: a free one); throws std::runtime_error when it cannot be had.
  explicit SilentPort(std::uint16_t port = 0);
  ~SilentPort();
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace test_support
