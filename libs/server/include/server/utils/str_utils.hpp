#pragma once
// Credentials: bcrypt password hashes for user rows and the texts of new API keys.
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace server::utils::str_utils {

// "$2b$12$" + 22 salt characters + 31 hash characters, with a fresh 16-byte salt.
// Errors: "Invalid password: contains NULL byte", "Rand error: ...", "Hash error: ...".
tl::expected<std::string, std::string> hash_password(std::string_view password);

// Standard bcrypt verification of a password against a stored hash text.
bool verify_password(std::string_view password, const std::string& hash);

// Fixed prefix "VM-" followed by 24 fresh random bytes in URL-safe base 64 (32 characters).
std::string generate_secure_token();

}  // namespace server::utils::str_utils
