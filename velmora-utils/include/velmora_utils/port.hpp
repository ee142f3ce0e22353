#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace velmora_utils::port {

// The first port from `start` up to 65534 that a loopback listener can bind right now
// (the probe socket is closed again at once), or none.
std::optional<std::uint16_t> find_available_port(std::uint16_t start);

// Why a server did not start on a port: `taken` when another program bound the port
// between the probe that found it free and the server's own bind.
struct StartFailure {
  std::string error;
  bool taken = false;
};

// How many starts a server gets when its ports keep being taken under it.
inline constexpr int kStartTries = 5;

// The port a server tries next after another program took `port` under it: the first
// free one above it (the move logged under the server's name), or none.
std::optional<std::uint16_t> next_free_port(std::string_view server, std::uint16_t port);

// Starts a server with `start(port)` on `port`; while a start fails because its port was
// taken meanwhile, probes again from the next port and starts it on the free port found,
// `kStartTries` starts in all, each move logged under the server's name. Returns the port
// the server started on, or the last start's error.
tl::expected<std::uint16_t, std::string> start_on_free_port(
    std::string_view server, std::uint16_t port,
    const std::function<tl::expected<void, StartFailure>(std::uint16_t)>& start);

}  // namespace velmora_utils::port
