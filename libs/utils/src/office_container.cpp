#include "utils/office_container.hpp"

#include <fstream>

namespace utils::office {
namespace {

constexpr std::string_view kCompoundFile = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
// The stream an encrypted package is kept in, as the container's directory spells its
// name (UTF-16LE).
constexpr std::string_view kEncryptedPackage =
    std::string_view("E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e\0", 32);
// Enough for the directory of any document a person saves.
constexpr std::size_t kHeadBytes = 8 * 1024 * 1024;

}  // namespace

Container container_of(std::string_view bytes) {
  if (!bytes.starts_with(kCompoundFile)) return Container::None;
  return bytes.find(kEncryptedPackage) != std::string_view::npos ? Container::Encrypted : Container::Legacy;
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
