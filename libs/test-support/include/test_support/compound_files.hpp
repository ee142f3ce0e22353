#pragma once
// Compound files (Office 97-2003 containers) damaged in one place, as hostile or broken
// uploads are: each helper changes the bytes of a valid container where its structure
// says, and returns them unchanged when the container has no such place.
#include <cstdint>
#include <string>
#include <string_view>

namespace test_support::compound_files {

// The header's 32-bit number at `at` set to `value`.
std::string with_header_number(std::string file, std::size_t at, std::uint32_t value);

// The allocation table's entry of `sector` (the sector that follows it in its chain) set
// to `next`.
std::string with_next_sector(std::string file, std::uint32_t sector, std::uint32_t next);

// The same in the mini stream's table (its first sector), for a stream kept there.
std::string with_next_mini_sector(std::string file, std::uint32_t sector, std::uint32_t next);

// The 32-bit field at `at` (0x44 left, 0x48 right, 0x4C child, 0x74 start, 0x78 size)
// of the directory entry of the root's stream `name` set to `value`; entry 0 (the
// root storage) when `name` is empty.
std::string with_entry_number(std::string file, std::u16string_view name, std::size_t at, std::uint32_t value);

// The root's stream `storage` made a storage, as an embedded object's is, holding one
// empty stream `stream` kept in the directory's first unused entry.
std::string with_stream_in_storage(std::string file, std::u16string_view storage, std::u16string_view stream);

// The first sector of the root's stream `name`, as its directory entry says.
std::uint32_t first_sector(std::string_view file, std::u16string_view name);

}  // namespace test_support::compound_files
