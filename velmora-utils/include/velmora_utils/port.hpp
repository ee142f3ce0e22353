#pragma once
#include <cstdint>
#include <optional>

namespace velmora_utils::port {

// The first port from `start` up to 65534 that a loopback listener can bind right now
// (the probe socket is closed again at once), or none.
std::optional<std::uint16_t> find_available_port(std::uint16_t start);

}  // namespace velmora_utils::port
