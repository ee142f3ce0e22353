#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

namespace velmora_utils::port {

// The first port from `start` up to 65534 that a loopback listener can bind right now
// (the probe socket is closed again at once), or none.
std::optional<std::uint16_t> find_available_port(std::uint16_t start);

// One port a server listens on, named as the log names it ("PostgreSQL", "qdrant gRPC").
struct ServerPort {
  std::string name;
  std::uint16_t port = 0;
};

// Why a server did not start: `taken` names the port that the server's own report says
// another program holds (it bound the port between the probe that found it free and the
// server's own bind).
struct StartFailure {
  std::string error;
  std::optional<std::uint16_t> taken;
};

// How many starts a server gets when its ports keep being taken under it.
inline constexpr int kStartTries = 5;

using StartOn =
    std::function<boost::asio::awaitable<tl::expected<void, StartFailure>>(const std::vector<ServerPort>& ports)>;

// Starts a server with `start(ports)`. While a start fails because another program holds
// one of its ports, that port alone moves to the first free port above it (none of the
// server's others), the move is logged under the port's name, and the server is started
// again: `kStartTries` starts in all. Returns the ports the server started on, or the
// last start's error.
boost::asio::awaitable<tl::expected<std::vector<ServerPort>, std::string>> start_on_free_ports(
    std::vector<ServerPort> ports, StartOn start);

}  // namespace velmora_utils::port
