#pragma once
// One part of an Office Open XML package, read within a bound, and whether it is XML.
#include <zip.h>

#include <memory>
#include <string>
#include <string_view>

namespace utils::office::part {

using Zip = std::unique_ptr<zip_t, void (*)(zip_t*)>;

// The package at `path`, read only; empty when it cannot be opened as a zip archive.
Zip open(const std::string& path);
// The same through a descriptor of the caller's, which stays the caller's to close.
Zip open(int fd);

struct Read {
  enum class Kind { Whole, Missing, Unread } kind = Kind::Missing;
  std::string bytes;  // for Whole
};

// The part `name`: Unread when it is past `most_bytes` or does not inflate (the damage
// check's to tell).
Read read(zip_t* zip, const std::string& name, zip_uint64_t most_bytes);

// Whether `bytes` are well-formed XML. No DTD or outside entity is loaded.
bool well_formed(std::string_view bytes);

}  // namespace utils::office::part
