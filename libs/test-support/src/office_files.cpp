/*
 * Builds and damages office files in memory for tests: an empty zip, reproducible filler bytes, a
 * Word document marked as encrypted, and a zip package with one member corrupted. The two
 * functions that alter a file work on their own copy and return an empty string when they cannot
 * find what they must change.
 */
#include "test_support/office_files.hpp"

#include <cstdint>

#include "utils/office_container.hpp"

namespace test_support {

std::string empty_zip() { return std::string("PK\x05\x06", 4) + std::string(18, '\0'); }

std::string noise(std::size_t size) {
  std::string bytes(size, '\0');
  // The fixed, nonzero start makes every run give the same bytes; from zero, xorshift would yield
  // only zeros.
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

std::string with_member_spoiled(std::string package, const std::string& name) {
  const auto number = [&](std::size_t at, int width) {
    std::uint64_t value = 0;
    for (int i = width; i-- > 0;) value = value << 8 | static_cast<unsigned char>(package[at + i]);
    return static_cast<std::size_t>(value);
  };
  // The central directory's entry of the member gives its stored size and its local header.
  for (std::size_t at = package.find("PK\x01\x02"); at != std::string::npos && at + 46 <= package.size();
       at = package.find("PK\x01\x02", at + 4)) {
    const std::size_t name_length = number(at + 28, 2);
    if (package.compare(at + 46, name_length, name) != 0 || name_length != name.size()) continue;
    const std::size_t stored = number(at + 20, 4), local = number(at + 42, 4);
    if (local + 30 > package.size()) return {};
    const std::size_t data = local + 30 + number(local + 26, 2) + number(local + 28, 2);
    if (stored == 0 || data + stored > package.size()) return {};
    // Inverts up to 8 bytes from the middle of the stored data and leaves the sizes as they are:
    // with 5 stored bytes, offsets 2, 3 and 4 change.
    for (std::size_t i = data + stored / 2; i < data + stored / 2 + 8 && i < data + stored; ++i)
      package[i] = static_cast<char>(~static_cast<unsigned char>(package[i]));
    return package;
  }
  return {};
}

}  // namespace test_support
