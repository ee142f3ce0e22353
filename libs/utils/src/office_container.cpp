#include "utils/office_container.hpp"

#include <cstdint>

#include "compound_file.hpp"

namespace utils::office {
namespace {

// The streams that tell a locked file: the one an encrypted package is kept in, and a Word
// 97-2003 document's main stream.
constexpr std::u16string_view kEncryptedPackage = u"EncryptedPackage";
constexpr std::u16string_view kWordDocument = u"WordDocument";
constexpr std::uint16_t kWordSignature = 0xA5EC, kWordEncrypted = 0x0100;
// The block's head: its signature through its flags word.
constexpr std::size_t kWordFibHead = 0x0C;

std::optional<std::size_t> word_document_fib(std::string_view bytes, const compound_file::File& container) {
  const compound_file::Entry* main = container.stream(kWordDocument);
  // The main stream never lives in the mini stream; its first sector holds the whole block.
  if (!main || main->size < compound_file::kMiniStreamCutoff) return std::nullopt;
  const std::uint64_t fib = container.offset_of(main->start);
  if (fib + kWordFibHead > bytes.size()) return std::nullopt;
  return static_cast<std::size_t>(fib);
}

// Whether the file information block at the head of the main stream of a Word 97-2003
// document says it is encrypted (saved with a password).
bool word_document_encrypted(std::string_view bytes, const compound_file::File& container) {
  const auto fib = word_document_fib(bytes, container);
  return fib && compound_file::little_endian(bytes, *fib, 2) == kWordSignature &&
         (compound_file::little_endian(bytes, *fib + 0x0A, 2) & kWordEncrypted);
}

}  // namespace

std::optional<std::size_t> word_document_fib(std::string_view bytes) {
  const auto opened = compound_file::File::open(bytes);
  const auto* container = std::get_if<compound_file::File>(&opened);
  return container ? word_document_fib(bytes, *container) : std::nullopt;
}

Container container_of(std::string_view bytes) {
  if (!bytes.starts_with(compound_file::kSignature)) return Container::None;
  // A container whose directory cannot be read is told damaged where its kind is judged.
  const auto opened = compound_file::File::open(bytes);
  const auto* container = std::get_if<compound_file::File>(&opened);
  if (container && (container->stream(kEncryptedPackage) || word_document_encrypted(bytes, *container)))
    return Container::Encrypted;
  return Container::Legacy;
}

Container container_of_file(const std::string& path) {
  const auto bytes = compound_file::read_if_compound(path);
  return bytes ? container_of(*bytes) : Container::None;
}

}  // namespace utils::office
