#pragma once
// The settings that name a server the program starts follow it when it had to start on
// another port than the one they name (that one was taken under it).
#include <cstdint>
#include <string>

namespace velmora_lib::utils {

// `url` naming port `to` where it names port `from`; any other URL as it is.
std::string with_moved_port(const std::string& url, std::uint16_t from, std::uint16_t to);

// The environment variable `name`, when set, names port `to` where it named `from`.
void follow_in_environment(const char* name, std::uint16_t from, std::uint16_t to);

// DATABASE_URL and APALIS_URL, in the environment and in the configuration, name port
// `to` where they named `from`.
void follow_moved_database(std::uint16_t from, std::uint16_t to);

}  // namespace velmora_lib::utils
