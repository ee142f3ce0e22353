#include "test_support/office_files.hpp"

#include <cstdint>

#include "utils/office_container.hpp"

namespace test_support {

std::string empty_zip() { return std::string("PK\x05\x06", 4) + std::string(18, '\0'); }

std::string noise(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 2463534242u;
  for (auto& b : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<char>(state & 0xFF);
  }
  return bytes;
}

std::string word97_with_password(std::string doc) {
  const auto fib = utils::office::word_document_fib(doc);
  if (!fib) return {};
  doc[*fib + 0x0B] = static_cast<char>(doc[*fib + 0x0B] | 0x01);  // fEncrypted, bit 8 of the flags
  return doc;
}

}  // namespace test_support
