#include "compound_file.hpp"

#include <fstream>

namespace utils::office::compound_file {
namespace {

constexpr std::size_t kHeaderBytes = 512;
constexpr std::size_t kHeaderSectorIds = 109;  // of the allocation table, kept in the header
constexpr std::uint32_t kLastRegularSector = 0xFFFFFFFA;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kNoEntry = 0xFFFFFFFF;
constexpr std::size_t kEntryBytes = 128;
constexpr std::size_t kMostNameBytes = 64;

class Sectors {
 public:
  Sectors(std::string_view bytes, unsigned shift) : bytes_(bytes), size_(std::size_t{1} << shift) {}
  std::size_t size() const { return size_; }
  // Sectors the file holds whole, after the header's own.
  std::uint64_t count() const { return bytes_.size() / size_ - 1; }
  bool whole(std::uint64_t id) const { return id < count(); }
  std::string_view at(std::uint64_t id) const { return bytes_.substr((id + 1) * size_, size_); }

 private:
  std::string_view bytes_;
  std::size_t size_;
};

// The ids of the allocation table's sectors: those in the header, then those of the chain
// of sectors that continues the list. Empty when a listed sector is outside the file.
std::vector<std::uint32_t> table_sector_ids(std::string_view bytes, const Sectors& sectors) {
  const std::uint64_t wanted = little_endian(bytes, 0x2C, 4);
  if (wanted == 0 || wanted > sectors.count()) return {};
  std::vector<std::uint32_t> ids;
  for (std::size_t i = 0; i < kHeaderSectorIds && ids.size() < wanted; ++i)
    ids.push_back(static_cast<std::uint32_t>(little_endian(bytes, 0x4C + 4 * i, 4)));
  std::uint64_t next = little_endian(bytes, 0x44, 4);
  const std::size_t per_sector = sectors.size() / 4 - 1;
  for (std::uint64_t steps = 0; ids.size() < wanted; ++steps) {
    if (!sectors.whole(next) || steps > sectors.count()) return {};
    const std::string_view sector = sectors.at(next);
    for (std::size_t i = 0; i < per_sector && ids.size() < wanted; ++i)
      ids.push_back(static_cast<std::uint32_t>(little_endian(sector, 4 * i, 4)));
    next = little_endian(sector, 4 * per_sector, 4);
  }
  for (const std::uint32_t id : ids)
    if (!sectors.whole(id)) return {};
  return ids;
}

// The directory's bytes, read along its chain; empty when the chain leaves the file, the
// table, or runs in a circle.
std::string directory_bytes(std::string_view bytes, const Sectors& sectors, const std::vector<std::uint32_t>& table) {
  std::string directory;
  const std::uint64_t entries_per_sector = sectors.size() / 4;
  std::uint64_t id = little_endian(bytes, 0x30, 4);
  for (std::uint64_t steps = 0; id != kEndOfChain; ++steps) {
    if (id > kLastRegularSector || !sectors.whole(id) || steps > sectors.count()) return {};
    const std::uint64_t table_sector = id / entries_per_sector;
    if (table_sector >= table.size()) return {};
    directory += sectors.at(id);
    id = little_endian(sectors.at(table[table_sector]), 4 * (id % entries_per_sector), 4);
  }
  return directory;
}

// The directory's entries, each of a known kind, naming only entries there are, with the
// streams kept in sectors starting inside the file; none when one is not.
std::optional<std::vector<Entry>> entries_of(std::string_view directory, const Sectors& sectors, bool version_4) {
  const std::uint64_t count = directory.size() / kEntryBytes;
  if (count == 0 || static_cast<Entry::Type>(directory[0x42]) != Entry::Type::Root) return std::nullopt;
  const auto names_entry = [count](std::uint64_t id) { return id == kNoEntry || id < count; };
  std::vector<Entry> entries;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::string_view entry = directory.substr(i * kEntryBytes, kEntryBytes);
    const auto type = static_cast<Entry::Type>(entry[0x42]);
    if (type == Entry::Type::Unused) continue;
    if (type != Entry::Type::Storage && type != Entry::Type::Stream && type != Entry::Type::Root) return std::nullopt;
    const std::uint64_t name_bytes = little_endian(entry, 0x40, 2);
    if (name_bytes > kMostNameBytes || name_bytes % 2 != 0) return std::nullopt;
    if (!names_entry(little_endian(entry, 0x44, 4)) || !names_entry(little_endian(entry, 0x48, 4)) ||
        !names_entry(little_endian(entry, 0x4C, 4)))
      return std::nullopt;
    // A version 3 file keeps only the low half of a stream's size.
    const std::uint64_t size = little_endian(entry, 0x78, version_4 ? 8 : 4);
    const auto start = static_cast<std::uint32_t>(little_endian(entry, 0x74, 4));
    const bool in_sectors =
        type == Entry::Type::Root ? size > 0 : type == Entry::Type::Stream && size >= kMiniStreamCutoff;
    if (in_sectors && !sectors.whole(start)) return std::nullopt;
    entries.push_back(Entry{type, std::string(entry.substr(0, name_bytes)), start, size});
  }
  return entries;
}

}  // namespace

const Entry* Directory::stream(std::string_view name) const {
  for (const Entry& entry : entries)
    if (entry.type == Entry::Type::Stream && entry.name == name) return &entry;
  return nullptr;
}

std::optional<Directory> read_directory(std::string_view bytes) {
  if (bytes.size() < kHeaderBytes || !bytes.starts_with(kSignature)) return std::nullopt;
  const std::uint64_t major = little_endian(bytes, 0x1A, 2), shift = little_endian(bytes, 0x1E, 2);
  if (!((major == 3 && shift == 9) || (major == 4 && shift == 12))) return std::nullopt;
  if (little_endian(bytes, 0x1C, 2) != 0xFFFE || little_endian(bytes, 0x20, 2) != 6) return std::nullopt;
  const Sectors sectors(bytes, static_cast<unsigned>(shift));
  if (bytes.size() < 2 * sectors.size()) return std::nullopt;
  const std::vector<std::uint32_t> table = table_sector_ids(bytes, sectors);
  if (table.empty()) return std::nullopt;
  auto entries = entries_of(directory_bytes(bytes, sectors, table), sectors, major == 4);
  if (!entries) return std::nullopt;
  return Directory{static_cast<unsigned>(shift), std::move(*entries)};
}

std::optional<std::string> read_if_compound(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(kSignature.size(), '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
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
