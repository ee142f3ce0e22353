#pragma once
// The compound file, the container of Office 97-2003 documents and of packages saved with
// a password, read as its readers read it: through the header's sector table to the
// directory, whose entries name the streams and where they start. Bytes whose header or
// directory is broken or cut short are not opened, whatever their first bytes say; a
// stream is read only along a chain that stays in the file and ends.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace compound_file {

// The first bytes of every compound file.
inline constexpr std::string_view kSignature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// Streams below this size live in the container's mini stream.
inline constexpr std::uint64_t kMiniStreamCutoff = 4096;

// The number of `width` bytes at `at`, least significant first, as the container keeps
// its numbers (and Word its file information block's). The caller keeps `at + width`
// within the bytes.
inline std::uint64_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Why bytes do not open, or a stream does not read.
enum class Fault {
  NotCompound,  // too short, or not the container's signature
  SectorSize,   // a sector size other than the version's
  Header,       // another header field of no known container
  Table,        // the allocation table's sectors are not all in the file
  Directory,    // the directory's chain leaves the file or loops, or an entry is of no known form
  NoRoot,       // the directory does not start with the root storage
  BrokenChain,  // a stream's chain leaves the table or the file, or ends before the stream does
  LoopingChain, // a stream's chain runs in a circle
};

struct Entry {
  enum class Type : unsigned char { Unused = 0, Storage = 1, Stream = 2, Root = 5 };
  Type type = Type::Unused;
  std::u16string name;  // without its closing zero
  std::uint32_t left = 0, right = 0, child = 0;  // the directory's tree, by entry number
  std::uint32_t start = 0;                       // the first sector
  std::uint64_t size = 0;
};

// An opened container. It views the bytes it was opened from, which must outlive it.
class File {
 public:
  // The container in `bytes`, or why they hold none.
  static std::variant<File, Fault> open(std::string_view bytes);

  // The stream of this name directly below the root storage; none when there is none.
  const Entry* stream(std::u16string_view name) const;
  // The bytes of a stream of this file's directory, or why its chain does not read.
  std::variant<std::string, Fault> read(const Entry& entry) const;

  // Where a sector starts in the file's bytes: sector n follows the header's own.
  std::uint64_t offset_of(std::uint32_t sector) const { return (std::uint64_t{sector} + 1) << sector_shift_; }
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  File(std::string_view bytes, unsigned sector_shift) : bytes_(bytes), sector_shift_(sector_shift) {}

  std::variant<std::string, Fault> read_sectors(std::uint32_t start, std::uint64_t size) const;
  std::variant<std::string, Fault> read_mini_sectors(std::uint32_t start, std::uint64_t size) const;

  std::string_view bytes_;
  unsigned sector_shift_;
  std::vector<std::uint32_t> table_;       // the allocation table, one entry a sector
  std::vector<Entry> entries_;
};

inline bool holds_together(std::string_view bytes) { return std::holds_alternative<File>(File::open(bytes)); }

}  // namespace compound_file
