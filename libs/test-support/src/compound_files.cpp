#include "test_support/compound_files.hpp"

#include <optional>
#include <variant>

#include "compound_file/compound_file.hpp"

namespace test_support::compound_files {
namespace {

using compound_file::little_endian;

void put(std::string& file, std::uint64_t at, std::uint32_t value) {
  if (at + 4 > file.size()) return;
  for (int i = 0; i < 4; ++i) file[at + i] = static_cast<char>(value >> (8 * i));
}

std::uint64_t sector_bytes(std::string_view file) { return std::uint64_t{1} << little_endian(file, 0x1E, 2); }
std::uint64_t offset_of(std::string_view file, std::uint64_t sector) { return (sector + 1) * sector_bytes(file); }

// Where the allocation table keeps the entry of `sector` (only the header's part of it).
std::uint64_t table_entry_at(std::string_view file, std::uint32_t sector) {
  const std::uint64_t per_sector = sector_bytes(file) / 4;
  const std::uint64_t table_sector = little_endian(file, 0x4C + 4 * (sector / per_sector), 4);
  return offset_of(file, table_sector) + 4 * (sector % per_sector);
}

// Where the directory keeps entry `id`, along the directory's chain.
std::uint64_t entry_at(std::string_view file, std::uint64_t id) {
  const std::uint64_t per_sector = sector_bytes(file) / 128;
  std::uint64_t sector = little_endian(file, 0x30, 4);
  for (std::uint64_t k = 0; k < id / per_sector && table_entry_at(file, sector) + 4 <= file.size(); ++k)
    sector = little_endian(file, table_entry_at(file, sector), 4);
  return offset_of(file, sector) + 128 * (id % per_sector);
}

std::optional<std::uint64_t> entry_number(std::string_view file, std::u16string_view name) {
  if (name.empty()) return 0;
  const auto opened = compound_file::File::open(file);
  const auto* container = std::get_if<compound_file::File>(&opened);
  const compound_file::Entry* entry = container ? container->stream(name) : nullptr;
  if (!entry) return std::nullopt;
  return static_cast<std::uint64_t>(entry - container->entries().data());
}

}  // namespace

std::string with_header_number(std::string file, std::size_t at, std::uint32_t value) {
  put(file, at, value);
  return file;
}

std::string with_next_sector(std::string file, std::uint32_t sector, std::uint32_t next) {
  if (file.size() >= 512) put(file, table_entry_at(file, sector), next);
  return file;
}

std::string with_next_mini_sector(std::string file, std::uint32_t sector, std::uint32_t next) {
  if (file.size() >= 512) put(file, offset_of(file, little_endian(file, 0x3C, 4)) + 4 * std::uint64_t{sector}, next);
  return file;
}

std::string with_entry_number(std::string file, std::u16string_view name, std::size_t at, std::uint32_t value) {
  if (const auto id = entry_number(file, name)) put(file, entry_at(file, *id) + at, value);
  return file;
}

std::string with_stream_in_storage(std::string file, std::u16string_view storage, std::u16string_view stream) {
  const auto holder = entry_number(file, storage);
  const auto opened = compound_file::File::open(file);
  const auto* container = std::get_if<compound_file::File>(&opened);
  if (!holder || !container || stream.size() > 31) return file;
  const auto& entries = container->entries();
  std::uint64_t unused = 0;
  while (unused < entries.size() && entries[unused].type != compound_file::Entry::Type::Unused) ++unused;
  if (unused == entries.size()) return file;
  const std::uint64_t at = entry_at(file, unused);
  if (at + 128 > file.size()) return file;
  file.replace(at, 128, std::string(128, '\0'));
  for (std::size_t i = 0; i < stream.size(); ++i) {
    file[at + 2 * i] = static_cast<char>(stream[i] & 0xFF);
    file[at + 2 * i + 1] = static_cast<char>(stream[i] >> 8);
  }
  put(file, at + 0x40, static_cast<std::uint32_t>(2 * (stream.size() + 1)) | 0x01020000u);  // length, stream, black
  for (const std::size_t link : {0x44, 0x48, 0x4C}) put(file, at + link, 0xFFFFFFFF);
  put(file, at + 0x74, 0xFFFFFFFE);
  const std::uint64_t holder_at = entry_at(file, *holder);
  file[holder_at + 0x42] = 1;  // a storage
  put(file, holder_at + 0x4C, static_cast<std::uint32_t>(unused));
  put(file, holder_at + 0x74, 0);
  put(file, holder_at + 0x78, 0);
  return file;
}

std::uint32_t first_sector(std::string_view file, std::u16string_view name) {
  const auto id = entry_number(file, name);
  return id ? static_cast<std::uint32_t>(little_endian(file, entry_at(file, *id) + 0x74, 4)) : 0;
}

}  // namespace test_support::compound_files
