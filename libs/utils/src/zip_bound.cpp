#include "utils/zip_bound.hpp"

#include <zip.h>

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace utils::zip_bound {
namespace {

// Whether the member inflates to its end with the checksum its header records, read until
// it ends or passes `declared` bytes (`past`: it did).
bool inflates_whole(zip_t* zip, zip_uint64_t index, std::uint64_t declared, std::vector<char>& buffer, bool& past) {
  zip_file_t* member = zip_fopen_index(zip, index, 0);
  if (!member) return false;
  zip_int64_t read = 0;
  std::uint64_t total = 0;
  do {
    read = zip_fread(member, buffer.data(), buffer.size());
    if (read > 0) total += static_cast<std::uint64_t>(read);
  } while (read > 0 && total <= declared);
  const bool closed = zip_fclose(member) == 0;
  past = total > declared;
  return past || (closed && read == 0);
}

}  // namespace

// Local file header or end of central directory (an empty archive).
bool looks_like_zip_bytes(std::string_view head) {
  return head.starts_with(std::string_view("PK\x03\x04", 4)) || head.starts_with(std::string_view("PK\x05\x06", 4));
}

bool looks_like_zip(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return false;
  char head[4] = {};
  if (std::fread(head, 1, sizeof head, file.get()) != sizeof head) return false;
  return looks_like_zip_bytes(std::string_view(head, sizeof head));
}

std::string too_large_text(const Limits& limits) {
  return fmt::format(
      "The file is a compressed archive whose contents inflate past {} MB, or a part of it more than {} times its "
      "stored size; it was not converted or read",
      limits.total_bytes >> 20, limits.ratio);
}

Reading read_members(const std::string& path, const Limits& limits) {
  Reading out;
  int error = 0;
  std::unique_ptr<zip_t, void (*)(zip_t*)> zip(zip_open(path.c_str(), ZIP_RDONLY, &error), zip_discard);
  if (!zip) return out;
  out.archive = true;
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  // The declared sizes first, which refuse an honest bomb without inflating anything.
  std::uint64_t declared = 0;
  std::vector<zip_stat_t> members(static_cast<std::size_t>(count < 0 ? 0 : count));
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t& st = members[static_cast<std::size_t>(i)];
    zip_stat_init(&st);
    if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
      out.sizes_untold = true;
      continue;
    }
    const std::uint64_t stored = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    declared += st.size;
    out.too_large = declared > limits.total_bytes ||
                    (st.size > limits.ratio_from && st.size / limits.ratio > stored);
    if (out.too_large) return out;
  }
  // Then what the members really inflate to, each bounded by what it declares.
  std::vector<char> buffer(1 << 16);
  for (zip_int64_t i = 0; i < count; ++i) {
    const zip_stat_t& st = members[static_cast<std::size_t>(i)];
    if (!(st.valid & ZIP_STAT_SIZE)) continue;
    const auto index = static_cast<zip_uint64_t>(i);
    bool past = false;
    const bool whole = inflates_whole(zip.get(), index, st.size, buffer, past);
    if (past) {
      out.too_large = true;
      return out;
    }
    if (!whole && !out.broken) {
      const char* name = zip_get_name(zip.get(), index, ZIP_FL_ENC_RAW);
      out.broken = std::string(name ? name : "");
    }
  }
  return out;
}

tl::expected<void, std::string> check_inflated_size(const std::string& path, const Limits& limits) {
  if (!looks_like_zip(path)) return {};
  // A file that is not a readable archive after all: the converter or reader says so.
  if (read_members(path, limits).too_large) return tl::unexpected(too_large_text(limits));
  return {};
}

}  // namespace utils::zip_bound
