#include "velmora_utils/port.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "tracing/tracing.hpp"

namespace velmora_utils::port {
namespace {

// The servers the program starts listen on loopback, so that is where a port must be free.
bool can_listen(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 128) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

std::optional<std::uint16_t> find_available_port(std::uint16_t start) {
  for (std::uint32_t p = start; p < 65535; ++p)
    if (can_listen(static_cast<std::uint16_t>(p))) return static_cast<std::uint16_t>(p);
  return std::nullopt;
}

}  // namespace velmora_utils::port

namespace velmora_utils::port {
namespace {

// The first free port above `port` that is none of the server's `others`.
std::optional<std::uint16_t> next_free_port(std::uint16_t port, const std::vector<ServerPort>& others) {
  for (std::uint32_t from = port + 1u; from < 65535;) {
    const auto next = find_available_port(static_cast<std::uint16_t>(from));
    if (!next) return std::nullopt;
    if (std::none_of(others.begin(), others.end(), [&](const ServerPort& p) { return p.port == *next; })) return next;
    from = *next + 1u;
  }
  return std::nullopt;
}

}  // namespace

boost::asio::awaitable<tl::expected<std::vector<ServerPort>, std::string>> start_on_free_ports(
    std::vector<ServerPort> ports, StartOn start) {
  for (int attempt = 1;; ++attempt) {
    auto started = co_await start(ports);
    if (started) co_return ports;
    const auto& failure = started.error();
    const auto taken = std::find_if(ports.begin(), ports.end(),
                                    [&](const ServerPort& p) { return failure.taken && p.port == *failure.taken; });
    if (taken == ports.end() || attempt == kStartTries) co_return tl::unexpected(failure.error);
    const auto next = next_free_port(taken->port, ports);
    if (!next) co_return tl::unexpected(failure.error);
    TRACE_WARN("velmora_utils::port", "{}: port {} was taken by another program before it bound it; starting it on {}",
               taken->name, taken->port, *next);
    taken->port = *next;
  }
}

}  // namespace velmora_utils::port
