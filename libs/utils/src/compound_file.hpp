#pragma once
// The compound file, the container of Office 97-2003 documents and of packages saved with
// a password, read as its readers read it: through the header's sector table to the
// directory, whose entries name the streams and where they start. Bytes whose header or
// directory is broken or cut short cannot be read, whatever their first bytes say.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace utils::office::compound_file {

// The first bytes of every compound file.
inline constexpr std::string_view kSignature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// The number of `width` bytes at `at`, least significant first, as the container keeps
// its numbers (and Word its file information block's).
inline std::uint64_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

struct Entry {
  enum class Type : unsigned char { Unused = 0, Storage = 1, Stream = 2, Root = 5 };
  Type type = Type::Unused;
  std::string name;         // UTF-16LE with its closing zero, as the directory keeps it
  std::uint32_t start = 0;  // the first sector
  std::uint64_t size = 0;
};

struct Directory {
  unsigned sector_shift = 9;
  std::vector<Entry> entries;

  // The stream of this name (UTF-16LE with its closing zero); none when there is none.
  const Entry* stream(std::string_view name) const;
  // Where a sector starts in the file's bytes: sector n follows the header's own.
  std::uint64_t offset_of(std::uint32_t sector) const { return (std::uint64_t{sector} + 1) << sector_shift; }
};

// Streams below this size live in the container's mini stream.
inline constexpr std::uint64_t kMiniStreamCutoff = 4096;

// The directory when the header is valid, every sector of the allocation table and of
// the directory lies inside the bytes, the directory's chain ends, and its entries are of
// known kinds with their streams starting inside the bytes; none otherwise.
std::optional<Directory> read_directory(std::string_view bytes);

inline bool holds_together(std::string_view bytes) { return read_directory(bytes).has_value(); }

// The whole file at `path` when it starts as a compound file; none otherwise, or when it
// cannot be read.
std::optional<std::string> read_if_compound(const std::string& path);

}  // namespace utils::office::compound_file
