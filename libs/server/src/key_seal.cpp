/*
 * Encrypts API keys for storage and decrypts them again, and computes their digest. The
 * constructor derives an AES-256-GCM key from the secret with HKDF; `seal` and `open` use that
 * key, while `digest` uses the secret itself. A sealed key is the base64 text of nonce, ciphertext
 * and tag in that order, so both directions must agree on the sizes below.
 */
#include "server/key_seal.hpp"

#include <stdexcept>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include "seaorm_db/query/api_key.hpp"

namespace server {
namespace {

constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;
// Goes into the key derivation: with another label the derived key differs, and values sealed
// before no longer open.
constexpr char kLabel[] = "velmora api key seal v1";

std::string base64(const std::vector<unsigned char>& bytes) {
  // Every 3 bytes, or a started group of them, become 4 characters. EVP_EncodeBlock also writes a
  // NUL, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::vector<unsigned char>> unbase64(const std::string& text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::vector<unsigned char> out(text.size() / 4 * 3);
  int n =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded zero bytes. "QQ==" gives n = 3 with 2 pads, so 1
  // real byte remains.
  std::size_t pad = 0;
  if (text.back() == '=') ++pad;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

// Frees the context on every way out, including a throw. Allocation can fail, so users check `ctx`
// for null.
struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

KeySeal::KeySeal(const std::string& secret) : secret_(secret) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* kctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  // The context keeps its own reference to the algorithm, so this one can go at once, before the
  // null check.
  EVP_KDF_free(kdf);
  if (!kctx) throw std::runtime_error("HKDF is not available");
  char digest_name[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest_name, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(secret.data()), secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(kLabel), sizeof kLabel - 1),
      OSSL_PARAM_construct_end()};
  const int ok = EVP_KDF_derive(kctx, cipher_key_.data(), cipher_key_.size(), params);
  EVP_KDF_CTX_free(kctx);
  if (ok != 1) throw std::runtime_error("cannot derive the API-key cipher key");
}

KeySeal::~KeySeal() {
  // Wiped with OPENSSL_cleanse because a plain memset on a dying object may be optimised away.
  OPENSSL_cleanse(cipher_key_.data(), cipher_key_.size());
  OPENSSL_cleanse(secret_.data(), secret_.size());
}

std::string KeySeal::digest(const std::string& key) const {
  return seaorm_db::query::api_key::key_digest(secret_, key);
}

// A fresh random nonce makes the same key seal to a different text each time. A 20-byte key takes
// 12 + 20 + 16 = 48 bytes, or 64 characters of base64.
std::string KeySeal::seal(const std::string& key) const {
  std::vector<unsigned char> out(kNonce + key.size() + kTag);
  if (RAND_bytes(out.data(), kNonce) != 1) throw std::runtime_error("no random bytes for a nonce");
  CipherCtx c;
  int len = 0;
  // The order counts: the cipher is chosen first, then the nonce length, then key and nonce are
  // set. The tag exists only after the final step.
  if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) != 1 ||
      EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, cipher_key_.data(), out.data()) != 1 ||
      EVP_EncryptUpdate(c.ctx, out.data() + kNonce, &len, reinterpret_cast<const unsigned char*>(key.data()),
                        static_cast<int>(key.size())) != 1 ||
      EVP_EncryptFinal_ex(c.ctx, out.data() + kNonce + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTag, out.data() + kNonce + key.size()) != 1) {
    throw std::runtime_error("cannot seal an API key");
  }
  return base64(out);
}

// Returns nothing for bad base64, a text too short, or a failed tag check, without telling them
// apart.
std::optional<std::string> KeySeal::open(const std::string& sealed) const {
  auto bytes = unbase64(sealed);
  if (!bytes || bytes->size() < kNonce + kTag) return std::nullopt;
  // What is left after nonce and tag is the key: 48 - 12 - 16 = 20 bytes. Zero is allowed and
  // stands for an empty key.
  const std::size_t n = bytes->size() - kNonce - kTag;
  std::string key(n, '\0');
  CipherCtx c;
  int len = 0;
  std::vector<unsigned char> tag(bytes->end() - kTag, bytes->end());
  // The final call checks the tag, which must be set before it. Until it succeeds the decrypted
  // bytes are unverified, so a failure wipes them.
  if (!c.ctx || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) != 1 ||
      EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, cipher_key_.data(), bytes->data()) != 1 ||
      EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(key.data()), &len, bytes->data() + kNonce,
                        static_cast<int>(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(key.data()) + len, &len) != 1) {
    OPENSSL_cleanse(key.data(), key.size());
    return std::nullopt;
  }
  return key;
}

}  // namespace server
