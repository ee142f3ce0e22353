#include <algorithm>

#include "compound_file/compound_file.hpp"
#include "sectors.hpp"

namespace compound_file {
namespace {

constexpr std::size_t kMiniSectorBytes = 64;
constexpr std::uint64_t kUntilTheEnd = ~std::uint64_t{0};

// The bytes along a chain of `unit`-byte pieces that `table` links, `size` of them (or, with
// kUntilTheEnd, all the chain holds). A chain may not leave the table or the pieces, end
// early, or come back to a piece it passed.
template <typename Piece>
std::variant<std::string, Fault> along_chain(const std::vector<std::uint32_t>& table, std::uint32_t start,
                                            std::uint64_t size, std::size_t unit, std::size_t available,
                                            const Piece& piece) {
  std::string out;
  if (size != kUntilTheEnd) out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, available)));
  std::vector<bool> passed(table.size(), false);
  std::uint64_t id = start;
  while (out.size() < size) {
    if (id == kEndOfChain && size == kUntilTheEnd) return out;
    if (id >= table.size()) return Fault::BrokenChain;
    if (passed[id]) return Fault::LoopingChain;
    passed[id] = true;
    const std::string_view part = piece(id);
    if (part.empty()) return Fault::BrokenChain;
    out.append(part.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(part.size(), size - out.size()))));
    // Only a last piece may be cut short, where the bytes end.
    if (part.size() < unit && out.size() < size && size != kUntilTheEnd) return Fault::BrokenChain;
    id = table[id];
  }
  return out;
}

}  // namespace

std::variant<std::string, Fault> File::read_sectors(std::uint32_t start, std::uint64_t size) const {
  const Sectors sectors(bytes_, sector_shift_);
  return along_chain(table_, start, size, sectors.size(), bytes_.size(),
                     [&](std::uint64_t id) { return sectors.at(id); });
}

std::variant<std::string, Fault> File::read_mini_sectors(std::uint32_t start, std::uint64_t size) const {
  const Entry& root = entries_.front();
  auto stream = read_sectors(root.start, root.size);
  if (std::holds_alternative<Fault>(stream)) return stream;
  auto table_bytes = read_sectors(static_cast<std::uint32_t>(little_endian(bytes_, 0x3C, 4)), kUntilTheEnd);
  if (std::holds_alternative<Fault>(table_bytes)) return table_bytes;
  const std::string& mini = std::get<std::string>(stream);
  const std::string& bytes = std::get<std::string>(table_bytes);
  std::vector<std::uint32_t> table;
  table.reserve(bytes.size() / 4);
  for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4)
    table.push_back(static_cast<std::uint32_t>(little_endian(bytes, at, 4)));
  return along_chain(table, start, size, kMiniSectorBytes, mini.size(), [&](std::uint64_t id) {
    const std::uint64_t at = id * kMiniSectorBytes;
    return at < mini.size() ? std::string_view(mini).substr(at, kMiniSectorBytes) : std::string_view();
  });
}

std::variant<std::string, Fault> File::read(const Entry& entry) const {
  if (entry.size == 0) return std::string();
  if (entry.size < kMiniStreamCutoff) return read_mini_sectors(entry.start, entry.size);
  return read_sectors(entry.start, entry.size);
}

}  // namespace compound_file
