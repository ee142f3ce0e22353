#pragma once
// What the API does with key texts under the install's API-key secret: the digest the
// table stores and looks keys up by, and the sealed copy from which the routes that
// show a key read it back. Neither the secret nor the derived cipher key ever leaves
// this object.
#include <array>
#include <optional>
#include <string>

namespace server {

class KeySeal {
 public:
  // The cipher key is derived from `secret` with HKDF-SHA-256 under a fixed label, so the
  // digest key and the cipher key are never the same bytes.
  explicit KeySeal(const std::string& secret);
  ~KeySeal();
  KeySeal(const KeySeal&) = delete;
  KeySeal& operator=(const KeySeal&) = delete;

  // Hex HMAC-SHA-256 of the key: the value kept in `api_keys.api_key`.
  std::string digest(const std::string& key) const;
  // AES-256-GCM with a fresh 12-byte nonce: base64 of nonce, cipher text and tag.
  std::string seal(const std::string& key) const;
  // The key, or none when the copy does not open (absent, other secret, altered).
  std::optional<std::string> open(const std::string& sealed) const;

 private:
  std::string secret_;
  std::array<unsigned char, 32> cipher_key_{};
};

}  // namespace server
