#pragma once
// Encoding of texts placed in URLs.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace utils::url_encode {

// RFC 3986: ASCII letters, digits and "-._~" stay; every other byte becomes "%XX"
// (upper-case hexadecimal), so a blank is "%20" and each byte of a multi-byte character
// is encoded on its own.
std::string percent(std::string_view text);

// One application/x-www-form-urlencoded value: ASCII letters, digits and "*-._" stay, a
// blank becomes "+", every other byte "%XX".
std::string form_value(std::string_view text);

// "k1=v1&k2=v2" with keys and values form-encoded, in the order given.
std::string form(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace utils::url_encode
