#include "compound_file/compound_file.hpp"

#include "sectors.hpp"

namespace compound_file {
namespace {

constexpr std::size_t kHeaderBytes = 512;
constexpr std::size_t kHeaderSectorIds = 109;  // of the allocation table, kept in the header
constexpr std::size_t kEntryBytes = 128;
constexpr std::size_t kMostNameBytes = 64;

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

std::vector<std::uint32_t> table_of(const Sectors& sectors, const std::vector<std::uint32_t>& table_sectors) {
  std::vector<std::uint32_t> table;
  table.reserve(table_sectors.size() * (sectors.size() / 4));
  for (const std::uint32_t id : table_sectors) {
    const std::string_view sector = sectors.at(id);
    for (std::size_t at = 0; at < sector.size(); at += 4)
      table.push_back(static_cast<std::uint32_t>(little_endian(sector, at, 4)));
  }
  return table;
}

// The directory's bytes, read along its chain; empty when the chain leaves the file, the
// table, or runs in a circle.
std::string directory_bytes(std::string_view bytes, const Sectors& sectors, const std::vector<std::uint32_t>& table) {
  std::string directory;
  std::uint64_t id = little_endian(bytes, 0x30, 4);
  for (std::uint64_t steps = 0; id != kEndOfChain; ++steps) {
    if (id > kLastRegularSector || !sectors.whole(id) || id >= table.size() || steps > sectors.count()) return {};
    directory += sectors.at(id);
    id = table[id];
  }
  return directory;
}

std::u16string name_of(std::string_view entry, std::uint64_t name_bytes) {
  std::u16string name;
  for (std::size_t at = 0; at + 1 < name_bytes; at += 2) {
    const auto unit = static_cast<char16_t>(little_endian(entry, at, 2));
    if (unit == 0) break;
    name.push_back(unit);
  }
  return name;
}

// The directory's entries, each of a known kind, naming only entries there are, with the
// streams kept in sectors starting inside the file.
std::variant<std::vector<Entry>, Fault> entries_of(std::string_view directory, const Sectors& sectors,
                                                    bool version_4) {
  const std::uint64_t count = directory.size() / kEntryBytes;
  if (count == 0 || static_cast<Entry::Type>(directory[0x42]) != Entry::Type::Root) return Fault::NoRoot;
  const auto names_entry = [count](std::uint64_t id) { return id == kNoEntry || id < count; };
  std::vector<Entry> entries;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::string_view entry = directory.substr(i * kEntryBytes, kEntryBytes);
    const auto type = static_cast<Entry::Type>(entry[0x42]);
    if (type == Entry::Type::Unused) {
      // Kept in its place, so that entry numbers stay those of the directory's tree.
      entries.push_back(Entry{type, {}, kNoEntry, kNoEntry, kNoEntry, 0, 0});
      continue;
    }
    if (type != Entry::Type::Storage && type != Entry::Type::Stream && type != Entry::Type::Root) return Fault::Directory;
    const std::uint64_t name_bytes = little_endian(entry, 0x40, 2);
    if (name_bytes > kMostNameBytes || name_bytes % 2 != 0) return Fault::Directory;
    const std::uint64_t left = little_endian(entry, 0x44, 4), right = little_endian(entry, 0x48, 4),
                        child = little_endian(entry, 0x4C, 4);
    if (!names_entry(left) || !names_entry(right) || !names_entry(child)) return Fault::Directory;
    // A version 3 file keeps only the low half of a stream's size.
    const std::uint64_t size = little_endian(entry, 0x78, version_4 ? 8 : 4);
    const auto start = static_cast<std::uint32_t>(little_endian(entry, 0x74, 4));
    const bool in_sectors =
        type == Entry::Type::Root ? size > 0 : type == Entry::Type::Stream && size >= kMiniStreamCutoff;
    if (in_sectors && !sectors.whole(start)) return Fault::Directory;
    entries.push_back(Entry{type, name_of(entry, name_bytes), static_cast<std::uint32_t>(left),
                            static_cast<std::uint32_t>(right), static_cast<std::uint32_t>(child), start, size});
  }
  return entries;
}

}  // namespace

std::variant<File, Fault> File::open(std::string_view bytes) {
  if (bytes.size() < kHeaderBytes || !bytes.starts_with(kSignature)) return Fault::NotCompound;
  const std::uint64_t major = little_endian(bytes, 0x1A, 2), shift = little_endian(bytes, 0x1E, 2);
  if (!((major == 3 && shift == 9) || (major == 4 && shift == 12))) return Fault::SectorSize;
  if (little_endian(bytes, 0x1C, 2) != 0xFFFE || little_endian(bytes, 0x20, 2) != 6) return Fault::Header;
  const Sectors sectors(bytes, static_cast<unsigned>(shift));
  if (bytes.size() < 2 * sectors.size()) return Fault::Table;
  const std::vector<std::uint32_t> table_sectors = table_sector_ids(bytes, sectors);
  if (table_sectors.empty()) return Fault::Table;
  File file(bytes, static_cast<unsigned>(shift));
  file.table_ = table_of(sectors, table_sectors);
  const std::string directory = directory_bytes(bytes, sectors, file.table_);
  if (directory.empty()) return Fault::Directory;
  auto entries = entries_of(directory, sectors, major == 4);
  if (const Fault* fault = std::get_if<Fault>(&entries)) return *fault;
  file.entries_ = std::move(std::get<std::vector<Entry>>(entries));
  return file;
}

const Entry* File::stream(std::u16string_view name) const {
  // The root storage's children form a tree by their left and right links; it is walked
  // without recursion, and each entry at most once, so a damaged tree's circle ends.
  std::vector<bool> visited(entries_.size(), false);
  std::vector<std::uint32_t> pending{entries_.front().child};
  while (!pending.empty()) {
    const std::uint32_t id = pending.back();
    pending.pop_back();
    if (id >= entries_.size() || visited[id]) continue;
    visited[id] = true;
    const Entry& entry = entries_[id];
    if (entry.type == Entry::Type::Stream && entry.name == name) return &entry;
    pending.push_back(entry.left);
    pending.push_back(entry.right);
  }
  return nullptr;
}

}  // namespace compound_file
