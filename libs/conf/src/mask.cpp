#include "conf/mask.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace conf {
namespace {

bool is_secret_param(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kNames = {"api_key", "apikey",   "key",
                                                             "token",   "password", "access_token"};
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::find(kNames.begin(), kNames.end(), lower) != kNames.end();
}

}  // namespace

std::string mask_url(std::string_view url) {
  std::string out(url);
  // userinfo password: between "://user:" and the "@" that ends the authority
  if (auto scheme = out.find("://"); scheme != std::string::npos) {
    const size_t authority = scheme + 3;
    const size_t end = std::min(out.find_first_of("/?#", authority), out.size());
    const size_t at = out.rfind('@', end == out.size() ? std::string::npos : end);
    if (at != std::string::npos && at >= authority && at < end) {
      const size_t colon = out.find(':', authority);
      if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "***");
    }
  }
  // secret query values
  size_t query = out.find('?');
  while (query != std::string::npos && query < out.size()) {
    const size_t start = query + 1;
    const size_t stop = std::min(out.find_first_of("&#", start), out.size());
    const size_t eq = out.find('=', start);
    if (eq != std::string::npos && eq < stop && is_secret_param(std::string_view(out).substr(start, eq - start))) {
      out.replace(eq + 1, stop - eq - 1, "***");
    }
    query = out.find('&', start);
    if (query != std::string::npos && out.find('#', start) < query) break;
  }
  return out;
}

}  // namespace conf
