/*
 * Checks that password hashes are salted and verify, that only 72 bytes count and a zero byte is
 * refused, and that generated keys keep one shape and do not repeat.
 */
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "server/utils/str_utils.hpp"

namespace {

using namespace server::utils::str_utils;

TEST(Credentials, HashesAreSaltedBcryptTextsThatVerify) {
  auto a = hash_password("correct horse");
  auto b = hash_password("correct horse");
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_NE(*a, *b);
  for (const auto& h : {*a, *b}) {
    EXPECT_EQ(h.size(), 60u);
    EXPECT_TRUE(h.starts_with("$2b$12$")) << h;
    EXPECT_TRUE(verify_password("correct horse", h));
    EXPECT_FALSE(verify_password("correct horsE", h));
  }
}

TEST(Credentials, OnlyTheFirst72BytesCount) {
  const std::string base(72, 'p');
  auto h = hash_password(base + "tail one");
  ASSERT_TRUE(h);
  EXPECT_TRUE(verify_password(base + "another tail", *h));
  // One byte short of the 72 that count, so this must not verify.
  EXPECT_FALSE(verify_password(std::string(71, 'p'), *h));
}

TEST(Credentials, EmptyPasswordHashesAndZeroByteIsRefused) {
  auto empty = hash_password("");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(verify_password("", *empty));
  // The explicit length keeps the text from ending at its zero byte.
  auto zero = hash_password(std::string("ab\0cd", 5));
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(), "Invalid password: contains NULL byte");
}

TEST(Credentials, KeysArePrefixedUrlSafeBase64OfFreshBytes) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto key = generate_secure_token();
    // Three characters of prefix and 32 of base64, which hold 24 bytes without padding.
    ASSERT_EQ(key.size(), 35u);
    EXPECT_EQ(key.substr(0, 3), "VM-");
    for (char c : key.substr(3)) {
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << key;
    }
    seen.insert(key);
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
