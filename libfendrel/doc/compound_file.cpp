#include "doc/compound_file.hpp"

#include <algorithm>
#include <cstring>

namespace libfendrel::doc {
namespace {

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFEu;
constexpr std::uint32_t kMaxRegularSector = 0xFFFFFFFAu;
constexpr std::uint32_t kNoStream = 0xFFFFFFFFu;
constexpr std::size_t kHeaderDifat = 109;

}  // namespace

CompoundFile::CompoundFile(ByteView file) : file_(file) {
    if (file.size() < 512 || std::memcmp(file.data(), kSignature, 8) != 0) {
        throw FormatError("not a compound document");
    }
    const std::uint16_t shift = file.u16(0x1E);
    if (shift != 9 && shift != 12) throw FormatError("unsupported sector size in compound document");
    sector_size_ = 1u << shift;
    mini_cutoff_ = file.u32(0x38);
    if (mini_cutoff_ != 4096) mini_cutoff_ = 4096;

    const std::size_t sector_count = file.size() / sector_size_ + 1;
    auto sector = [&](std::uint32_t n) -> ByteView {
        if (n > kMaxRegularSector) throw FormatError("invalid sector number in compound document");
        const std::uint64_t offset = (static_cast<std::uint64_t>(n) + 1) * sector_size_;
        return file_.clamp(static_cast<std::size_t>(std::min<std::uint64_t>(offset, file_.size())), sector_size_);
    };

    // Locations of the allocation-table sectors: 109 in the header, the rest in
    // a chain of extension sectors whose length is bounded by the file size.
    std::vector<std::uint32_t> fat_sectors;
    const std::uint32_t fat_count = file.u32(0x2C);
    for (std::size_t i = 0; i < kHeaderDifat && fat_sectors.size() < fat_count; ++i) {
        fat_sectors.push_back(file.u32(0x4C + 4 * i));
    }
    std::uint32_t difat = file.u32(0x44);
    std::size_t guard = 0;
    const std::size_t per_difat = sector_size_ / 4 - 1;
    while (difat <= kMaxRegularSector && fat_sectors.size() < fat_count) {
        if (++guard > sector_count) throw FormatError("looping allocation chain in compound document");
        ByteView s = sector(difat);
        if (s.size() < sector_size_) throw FormatError("truncated compound document");
        for (std::size_t i = 0; i < per_difat && fat_sectors.size() < fat_count; ++i) {
            fat_sectors.push_back(s.u32(4 * i));
        }
        difat = s.u32(4 * per_difat);
    }
    if (fat_sectors.size() > sector_count) throw FormatError("allocation table larger than the file");
    for (std::uint32_t fs : fat_sectors) {
        if (fs > kMaxRegularSector) continue;
        ByteView s = sector(fs);
        for (std::size_t i = 0; i + 4 <= s.size(); i += 4) fat_.push_back(s.u32(i));
    }

    // Directory.
    const auto dir_chain = chain(fat_, file.u32(0x30));
    for (std::uint32_t ds : dir_chain) {
        ByteView s = sector(ds);
        for (std::size_t off = 0; off + 128 <= s.size(); off += 128) {
            Entry e;
            const std::uint16_t name_bytes = std::min<std::uint16_t>(s.u16(off + 0x40), 64);
            for (std::size_t i = 0; i + 1 < name_bytes; i += 2) {
                char16_t c = static_cast<char16_t>(s.u16(off + i));
                if (c == 0) break;
                e.name.push_back(c);
            }
            e.type = s.u8(off + 0x42);
            e.left = s.u32(off + 0x44);
            e.right = s.u32(off + 0x48);
            e.child = s.u32(off + 0x4C);
            e.start = s.u32(off + 0x74);
            e.size = s.u32(off + 0x78);
            if (sector_size_ == 4096) e.size |= static_cast<std::uint64_t>(s.u32(off + 0x7C)) << 32;
            entries_.push_back(std::move(e));
        }
    }
    if (entries_.empty() || entries_[0].type != 5) throw FormatError("compound document without root entry");

    // Mini stream and its allocation table, read lazily only when present.
    const std::uint32_t mini_fat_start = file.u32(0x3C);
    if (mini_fat_start <= kMaxRegularSector) {
        for (std::uint32_t ms : chain(fat_, mini_fat_start)) {
            ByteView s = sector(ms);
            for (std::size_t i = 0; i + 4 <= s.size(); i += 4) mini_fat_.push_back(s.u32(i));
        }
    }
    const Entry& root = entries_[0];
    if (root.start <= kMaxRegularSector && root.size > 0) {
        mini_stream_ = read_chain(root.start, root.size);
    }
}

std::vector<std::uint32_t> CompoundFile::chain(const std::vector<std::uint32_t>& table, std::uint32_t start) const {
    std::vector<std::uint32_t> out;
    std::uint32_t cur = start;
    while (cur != kEndOfChain) {
        if (cur >= table.size()) throw FormatError("broken sector chain in compound document");
        if (out.size() >= table.size()) throw FormatError("looping sector chain in compound document");
        out.push_back(cur);
        cur = table[cur];
    }
    return out;
}

std::vector<std::uint8_t> CompoundFile::read_chain(std::uint32_t start, std::uint64_t size) const {
    std::vector<std::uint8_t> out;
    if (size == 0) return out;
    const std::uint64_t cap = std::min<std::uint64_t>(size, file_.size());
    out.reserve(static_cast<std::size_t>(cap));
    for (std::uint32_t s : chain(fat_, start)) {
        if (out.size() >= size) break;
        const std::uint64_t offset = (static_cast<std::uint64_t>(s) + 1) * sector_size_;
        ByteView part =
            file_.clamp(static_cast<std::size_t>(std::min<std::uint64_t>(offset, file_.size())), sector_size_);
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(part.size(), size - out.size()));
        out.insert(out.end(), part.data(), part.data() + take);
    }
    return out;
}

std::vector<std::uint8_t> CompoundFile::read_mini_chain(std::uint32_t start, std::uint64_t size) const {
    std::vector<std::uint8_t> out;
    ByteView mini(mini_stream_.data(), mini_stream_.size());
    for (std::uint32_t s : chain(mini_fat_, start)) {
        if (out.size() >= size) break;
        ByteView part = mini.clamp(static_cast<std::size_t>(s) * 64, 64);
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(part.size(), size - out.size()));
        out.insert(out.end(), part.data(), part.data() + take);
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> CompoundFile::stream(const std::u16string& name) const {
    // Walk the root storage's sibling tree without recursion; the visited set
    // stops cycles that a damaged directory might contain.
    std::vector<bool> visited(entries_.size(), false);
    std::vector<std::uint32_t> stack{entries_[0].child};
    while (!stack.empty()) {
        const std::uint32_t id = stack.back();
        stack.pop_back();
        if (id == kNoStream || id >= entries_.size() || visited[id]) continue;
        visited[id] = true;
        const Entry& e = entries_[id];
        if (e.type == 2 && e.name == name) {
            if (e.size < mini_cutoff_) return read_mini_chain(e.start, e.size);
            return read_chain(e.start, e.size);
        }
        stack.push_back(e.left);
        stack.push_back(e.right);
    }
    return std::nullopt;
}

}  // namespace libfendrel::doc
