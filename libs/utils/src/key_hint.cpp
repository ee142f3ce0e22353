#include "utils/key_hint.hpp"

#include "utils/mask_secrets.hpp"

namespace utils::key_hint {

namespace {

std::string at(std::string_view service, std::string_view url) {
  return ". The " + std::string(service) + " at " + mask_secrets(url);
}

}  // namespace

std::string refused(std::string_view service, std::string_view url, long status, std::string_view setting) {
  if (status == 402)
    return at(service, url) + " refused the account of the key (HTTP 402): fill that account, or set " +
           std::string(setting) + " to a key of an account it accepts";
  if (status != 401 && status != 403) return {};
  return at(service, url) + " refused the key (HTTP " + std::to_string(status) + "): set " + std::string(setting) +
         " to a key it accepts";
}

std::string missing(std::string_view service, std::string_view url, long status, std::string_view setting) {
  if (status != 401 && status != 402 && status != 403 && status != 429) return {};
  return at(service, url) + " refused a call without a key (HTTP " + std::to_string(status) + "): " +
         std::string(setting) + " is not set; set it to a key of that service";
}

}  // namespace utils::key_hint
