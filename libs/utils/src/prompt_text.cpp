/*
 * Builds two strings: the hex MD5 digest of some bytes, and a tagged, numbered list of criteria.
 */
#include <openssl/evp.h>

#include "hex_digits.hpp"
#include "utils/str.hpp"

namespace utils::str {

std::string md5sum(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  return hex_digits(digest, length);
}

std::string build_criteria(const std::vector<std::string>& criteria) {
  std::string out = "<criteria>\n";
  for (std::size_t i = 0; i < criteria.size(); ++i) {
    // Tags count from 1: the entry at index 0 becomes criterion_1. An empty list still gets the
    // outer pair.
    const std::string n = std::to_string(i + 1);
    out += "  <criterion_" + n + ">" + criteria[i] + "</criterion_" + n + ">\n";
  }
  out += "</criteria>";
  return out;
}

}  // namespace utils::str
