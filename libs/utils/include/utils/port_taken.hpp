#pragma once
// The line with which a server of ours says, as its start fails, that another program
// holds one of its ports: a fixed mark and the port's number, so that the program that
// started it knows which port to move without reading the system's wording of the error.
#include <cstdint>
#include <string>
#include <string_view>

namespace utils::port_taken {

inline constexpr std::string_view kMark = "port-in-use=";

inline std::string line(std::uint16_t port) { return std::string(kMark) + std::to_string(port) + "\n"; }

}  // namespace utils::port_taken
