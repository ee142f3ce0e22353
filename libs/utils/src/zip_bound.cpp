#include "utils/zip_bound.hpp"

#include <zip.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace utils::zip_bound {
namespace {

// Local file header or end of central directory (an empty archive).
bool looks_like_zip(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return false;
  char head[4] = {};
  if (std::fread(head, 1, sizeof head, file.get()) != sizeof head) return false;
  return std::memcmp(head, "PK\x03\x04", 4) == 0 || std::memcmp(head, "PK\x05\x06", 4) == 0;
}

std::string too_large(const Limits& limits) {
  return fmt::format(
      "The file is a compressed archive whose contents inflate past {} MB, or a part of it more than {} times its "
      "stored size; it was not converted or read",
      limits.total_bytes >> 20, limits.ratio);
}

// What the member really inflates to, read until it ends or passes `most` bytes.
std::uint64_t inflated_size(zip_t* zip, zip_uint64_t index, std::uint64_t most, std::vector<char>& buffer) {
  zip_file_t* member = zip_fopen_index(zip, index, 0);
  if (!member) return 0;  // unreadable (encrypted, an unknown method): the reader says so
  std::uint64_t total = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(member, buffer.data(), buffer.size());
    if (n <= 0) break;
    total += static_cast<std::uint64_t>(n);
    if (total > most) break;
  }
  zip_fclose(member);
  return total;
}

}  // namespace

tl::expected<void, std::string> check_inflated_size(const std::string& path, const Limits& limits) {
  if (!looks_like_zip(path)) return {};
  int error = 0;
  std::unique_ptr<zip_t, void (*)(zip_t*)> zip(zip_open(path.c_str(), ZIP_RDONLY, &error), zip_discard);
  if (!zip) return {};  // not a readable archive after all: the converter or reader says so
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  // The declared sizes first, which refuse an honest bomb without inflating anything.
  std::uint64_t declared = 0;
  std::vector<zip_stat_t> members(static_cast<std::size_t>(count < 0 ? 0 : count));
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t& st = members[static_cast<std::size_t>(i)];
    zip_stat_init(&st);
    if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
    const std::uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    const std::uint64_t stored = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    declared += size;
    if (declared > limits.total_bytes) return tl::unexpected(too_large(limits));
    if (size > limits.ratio_from && size / limits.ratio > stored) return tl::unexpected(too_large(limits));
  }
  // Then what the members really inflate to, each bounded by what it declares.
  std::vector<char> buffer(1 << 16);
  for (zip_int64_t i = 0; i < count; ++i) {
    const zip_stat_t& st = members[static_cast<std::size_t>(i)];
    if (!(st.valid & ZIP_STAT_SIZE)) continue;
    if (inflated_size(zip.get(), static_cast<zip_uint64_t>(i), st.size, buffer) > st.size)
      return tl::unexpected(too_large(limits));
  }
  return {};
}

}  // namespace utils::zip_bound
