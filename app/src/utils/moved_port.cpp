/*
 * Rewrites the port in the database URLs once the server has moved to another port, in the
 * environment and in the loaded configuration alike. A URL changes only if it names the old port
 * explicitly, so other URLs come back as they were.
 */
#include "velmora_lib/utils/moved_port.hpp"

#include <cstdlib>
#include <string_view>

#include "conf/config.hpp"

namespace velmora_lib::utils {

std::string with_moved_port(const std::string& url, std::uint16_t from, std::uint16_t to) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const auto start = scheme + 3;
  const auto end = std::min(url.find_first_of("/?#", start), url.size());
  // The port follows the host's last ':' (after the credentials' '@' and an IPv6 host's ']').
  auto host = url.rfind('@', end - 1);
  host = host == std::string::npos || host < start ? start : host + 1;
  const auto bracket = url.rfind(']', end - 1);
  const auto after = bracket == std::string::npos || bracket < host ? host : bracket;
  // In u:p@localhost:40000 the search starts at "localhost", so the ':' of the credentials is
  // passed over; in [::1]:40000 it starts at the ']'.
  const auto colon = url.find(':', after);
  if (colon == std::string::npos || colon >= end) return url;
  if (std::string_view(url).substr(colon + 1, end - colon - 1) != std::to_string(from)) return url;
  return url.substr(0, colon + 1) + std::to_string(to) + url.substr(end);
}

void follow_in_environment(const char* name, std::uint16_t from, std::uint16_t to) {
  if (const char* value = std::getenv(name)) ::setenv(name, with_moved_port(value, from, to).c_str(), 1);
}

void follow_moved_database(std::uint16_t from, std::uint16_t to) {
  // A variable that is not set stays unset.
  for (const char* name : {"DATABASE_URL", "APALIS_URL"}) follow_in_environment(name, from, to);
  conf::update_config([&](conf::Config& c) {
    c.database_url = with_moved_port(c.database_url, from, to);
    if (c.apalis_url) c.apalis_url = with_moved_port(*c.apalis_url, from, to);
  });
}

}  // namespace velmora_lib::utils
