#include "server/utils/str_utils.hpp"

#include <crypt.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <openssl/err.h>
#include <openssl/rand.h>

#include "tracing/tracing.hpp"

namespace server::utils::str_utils {
namespace {

constexpr int kCost = 12;
constexpr std::string_view kKeyPrefix = "VM-";

tl::expected<void, std::string> random_bytes(unsigned char* out, std::size_t n) {
  if (RAND_bytes(out, static_cast<int>(n)) == 1) return {};
  char text[256];
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  return tl::unexpected(std::string("Rand error: ") + text);
}

std::string base64_url(const unsigned char* data, std::size_t n) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  for (std::size_t i = 0; i + 2 < n; i += 3) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  return out;  // callers pass multiples of 3 bytes: no padding
}

// Only the first 72 bytes of a password enter bcrypt; the hashing library refuses long
// keys outright, so the rest is never handed to it.
std::string bcrypt_key(std::string_view password) { return std::string(password.substr(0, 72)); }

}  // namespace

tl::expected<std::string, std::string> hash_password(std::string_view password) {
  if (password.find('\0') != std::string_view::npos) {
    return tl::unexpected(std::string("Invalid password: contains NULL byte"));
  }
  std::array<unsigned char, 16> salt{};
  if (auto r = random_bytes(salt.data(), salt.size()); !r) return tl::unexpected(r.error());

  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn("$2b$", kCost, reinterpret_cast<const char*>(salt.data()), static_cast<int>(salt.size()),
                        setting, sizeof setting)) {
    return tl::unexpected(std::string("Hash error: ") + std::strerror(errno));
  }
  auto data = std::make_unique<crypt_data>();
  const std::string key = bcrypt_key(password);
  const char* hashed = crypt_r(key.c_str(), setting, data.get());
  if (!hashed || hashed[0] == '*') return tl::unexpected(std::string("Hash error: bcrypt failed"));
  return std::string(hashed);
}

bool verify_password(std::string_view password, const std::string& hash) {
  if (password.find('\0') != std::string_view::npos || hash.size() < 7) return false;
  auto data = std::make_unique<crypt_data>();
  const std::string key = bcrypt_key(password);
  const char* hashed = crypt_r(key.c_str(), hash.c_str(), data.get());
  if (!hashed || hashed[0] == '*') return false;
  const std::size_t n = std::strlen(hashed);
  // Constant-time comparison: the stored hash must not leak through timing.
  if (n != hash.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(hashed[i] ^ hash[i]);
  return diff == 0;
}

std::string generate_secure_token() {
  std::array<unsigned char, 24> bytes{};
  if (!random_bytes(bytes.data(), bytes.size())) {
    // A key is never made from anything but fresh random bytes: ask the kernel directly,
    // and stop the process rather than hand out a predictable key.
    std::size_t got = 0;
    while (got < bytes.size()) {
      const auto n = getrandom(bytes.data() + got, bytes.size() - got, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        TRACE_ERROR("server::utils::str_utils", "no random source for a new API key");
        std::abort();
      }
      got += static_cast<std::size_t>(n);
    }
  }
  return std::string(kKeyPrefix) + base64_url(bytes.data(), bytes.size());
}

}  // namespace server::utils::str_utils
