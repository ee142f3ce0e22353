#include "velmora_utils/port.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

std::optional<std::uint16_t> next_free_port(std::string_view server, std::uint16_t port) {
  if (port >= 65534) return std::nullopt;
  const auto next = find_available_port(static_cast<std::uint16_t>(port + 1));
  if (next)
    TRACE_WARN("velmora_utils::port", "{}: port {} was taken by another program before it bound it; starting it on {}",
               server, port, *next);
  return next;
}

tl::expected<std::uint16_t, std::string> start_on_free_port(
    std::string_view server, std::uint16_t port,
    const std::function<tl::expected<void, StartFailure>(std::uint16_t)>& start) {
  for (int attempt = 1;; ++attempt) {
    auto started = start(port);
    if (started) return port;
    if (!started.error().taken || attempt == kStartTries) return tl::unexpected(started.error().error);
    const auto next = next_free_port(server, port);
    if (!next) return tl::unexpected(started.error().error);
    port = *next;
  }
}

}  // namespace velmora_utils::port
