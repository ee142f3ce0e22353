/*
 * Compares murmur3_x86_32 with known results for inputs and seeds that reach its different paths.
 */
#include <gtest/gtest.h>

#include "sparse_emb/murmur3.hpp"

using sparse_emb::murmur3_x86_32;

// Published test vectors of MurmurHash3 x86_32.
TEST(Murmur3, PublishedVectors) {
  struct Case {
    std::string input;
    std::uint32_t seed;
    std::uint32_t hash;
  };
  // Inputs of one to three bytes have only a tail, four bytes make one full block, and "Hello,
  // world!" has three blocks and a tail of one. Strings given with a length keep their zero bytes,
  // which a plain literal would end at; bytes above 0x7f show whether char is widened without its
  // sign.
  const Case cases[] = {
      {"", 0, 0},
      {"", 1, 0x514E28B7},
      {"", 0xffffffff, 0x81F16F39},
      {std::string("\xff\xff\xff\xff", 4), 0, 0x76293B50},
      {std::string("\x21\x43\x65\x87", 4), 0, 0xF55B516B},
      {std::string("\x21\x43\x65\x87", 4), 0x5082EDEE, 0x2362F9DE},
      {std::string("\x21\x43\x65", 3), 0, 0x7E4A8634},
      {std::string("\x21\x43", 2), 0, 0xA0F7B07A},
      {std::string("\x21", 1), 0, 0x72661CF4},
      {std::string("\0\0\0\0", 4), 0, 0x2362F9DE},
      {"aaaa", 0x9747b28c, 0x5A97808A},
      {"aaa", 0x9747b28c, 0x283E0130},
      {"aa", 0x9747b28c, 0x5D211726},
      {"a", 0x9747b28c, 0x7FA09EA6},
      {"abcd", 0x9747b28c, 0xF0478627},
      {"abc", 0x9747b28c, 0xC84A62DD},
      {"ab", 0x9747b28c, 0x74875592},
      {"Hello, world!", 0x9747b28c, 0x24884CBA},
      {"The quick brown fox jumps over the lazy dog", 0x9747b28c, 0x2FA826CD},
  };
  for (const auto& c : cases)
    EXPECT_EQ(murmur3_x86_32(c.input, c.seed), c.hash) << "input of " << c.input.size() << " bytes, seed " << c.seed;
}
