#include "utils/office_container.hpp"

#include <cstdint>
#include <fstream>

namespace utils::office {
namespace {

constexpr std::string_view kCompoundFile = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
// The stream an encrypted package is kept in, as the container's directory spells its
// name (UTF-16LE).
constexpr std::string_view kEncryptedPackage =
    std::string_view("E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e\0", 32);
// The directory entry of a Word 97-2003 document's main stream: its name (UTF-16LE, with
// the closing zero) and, 64 bytes in, the name's length in bytes.
constexpr std::string_view kWordDocument =
    std::string_view("W\0o\0r\0d\0D\0o\0c\0u\0m\0e\0n\0t\0\0\0", 26);
constexpr std::size_t kEntryNameLength = 64, kEntryStart = 116, kEntrySize = 120;
// Streams below this size live in the container's mini stream; the main stream never does.
constexpr std::uint64_t kMiniStreamCutoff = 4096;
constexpr std::uint16_t kWordSignature = 0xA5EC, kWordEncrypted = 0x0100;
// The block's head: its signature through its flags word.
constexpr std::size_t kWordFibHead = 0x0C;
// Enough for the directory of any document a person saves.
constexpr std::size_t kHeadBytes = 8 * 1024 * 1024;

std::uint64_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Whether the file information block at the head of the main stream of a Word 97-2003
// document says it is encrypted (saved with a password).
bool word_document_encrypted(std::string_view bytes) {
  const auto fib = word_document_fib(bytes);
  return fib && little_endian(bytes, *fib, 2) == kWordSignature && (little_endian(bytes, *fib + 0x0A, 2) & kWordEncrypted);
}

}  // namespace

std::optional<std::size_t> word_document_fib(std::string_view bytes) {
  if (bytes.size() < 512) return std::nullopt;
  const std::uint64_t sector_shift = little_endian(bytes, 0x1E, 2);
  if (sector_shift != 9 && sector_shift != 12) return std::nullopt;
  for (std::size_t at = bytes.find(kWordDocument); at != std::string_view::npos;
       at = bytes.find(kWordDocument, at + 1)) {
    if (at + kEntrySize + 8 > bytes.size() || little_endian(bytes, at + kEntryNameLength, 2) != kWordDocument.size())
      continue;
    const std::uint64_t size = little_endian(bytes, at + kEntrySize, 4);
    if (size < kMiniStreamCutoff) return std::nullopt;
    // The stream's first sector holds the whole block; sector n starts after the header.
    const std::uint64_t fib = (little_endian(bytes, at + kEntryStart, 4) + 1) << sector_shift;
    if (fib + kWordFibHead > bytes.size()) return std::nullopt;
    return static_cast<std::size_t>(fib);
  }
  return std::nullopt;
}

Container container_of(std::string_view bytes) {
  if (!bytes.starts_with(kCompoundFile)) return Container::None;
  if (bytes.find(kEncryptedPackage) != std::string_view::npos || word_document_encrypted(bytes))
    return Container::Encrypted;
  return Container::Legacy;
}

Container container_of_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(kCompoundFile.size(), '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  if (!in || head != kCompoundFile) return Container::None;
  head.resize(kHeadBytes);
  in.read(head.data() + kCompoundFile.size(), static_cast<std::streamsize>(kHeadBytes - kCompoundFile.size()));
  head.resize(kCompoundFile.size() + static_cast<std::size_t>(in.gcount()));
  return container_of(head);
}

}  // namespace utils::office
