#pragma once
// Ports for the servers that tests and benchmarks start on loopback.
#include <cstdint>

namespace utils {

// A loopback port that was free a moment ago, or 0. It is taken from below the kernel's
// ephemeral range where that leaves room, so that no outgoing connection of this or
// another process can take it between the probe and the server's bind, nor while a
// server that was stopped on purpose is started again on the same port.
std::uint16_t free_loopback_port();

}  // namespace utils
