/*
 * Wipes the secret with OPENSSL_cleanse, a write the compiler cannot drop.
 */
#include "arvelle/completion/secret.hpp"

#include <openssl/crypto.h>

namespace arvelle::completion {

SecretString::~SecretString() {
  if (!value_.empty()) OPENSSL_cleanse(value_.data(), value_.size());
}

}  // namespace arvelle::completion
