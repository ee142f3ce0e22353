/*
 * Loads a whole file into memory, but only if it begins with kSignature; other files cost one
 * short read.
 */
#include "compound_file.hpp"

#include <fstream>

namespace utils::office::compound_file {

std::optional<std::string> read_if_compound(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(kSignature.size(), '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // A file that cannot be opened or is shorter than the signature fails the stream and ends here
  // too.
  if (!in || head != kSignature) return std::nullopt;
  in.seekg(0, std::ios::end);
  const auto size = in.tellg();
  if (size < 0) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  in.read(bytes.data(), size);
  if (!in) return std::nullopt;
  return bytes;
}

}  // namespace utils::office::compound_file
