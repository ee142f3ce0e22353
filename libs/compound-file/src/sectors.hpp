#pragma once
// The container's bytes as sectors after its header, and the marks its chains use.
#include <cstdint>
#include <string_view>

namespace compound_file {

inline constexpr std::uint32_t kLastRegularSector = 0xFFFFFFFA;
inline constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
inline constexpr std::uint32_t kNoEntry = 0xFFFFFFFF;

class Sectors {
 public:
  Sectors(std::string_view bytes, unsigned shift) : bytes_(bytes), size_(std::size_t{1} << shift) {}
  std::size_t size() const { return size_; }
  // Sectors the file holds whole, after the header's own.
  std::uint64_t count() const { return bytes_.size() / size_ - 1; }
  bool whole(std::uint64_t id) const { return id < count(); }
  // The sector's bytes, as far as the file holds them: a file's last sector may be cut
  // short of its size where its stream ends.
  std::string_view at(std::uint64_t id) const {
    const std::uint64_t start = (id + 1) * size_;
    return start < bytes_.size() ? bytes_.substr(start, size_) : std::string_view();
  }

 private:
  std::string_view bytes_;
  std::size_t size_;
};

}  // namespace compound_file
