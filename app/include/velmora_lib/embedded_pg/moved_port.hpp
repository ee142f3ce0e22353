#pragma once
// The settings that name the program's database server follow it when it had to start
// on another port than the one they name (that one was taken under it).
#include <cstdint>
#include <string>

namespace velmora_lib::embedded_pg {

// `url` naming port `to` where it names port `from`; any other URL as it is.
std::string with_moved_port(const std::string& url, std::uint16_t from, std::uint16_t to);

// DATABASE_URL and APALIS_URL, in the environment and in the configuration, name port
// `to` where they named `from`.
void follow_moved_server(std::uint16_t from, std::uint16_t to);

}  // namespace velmora_lib::embedded_pg
