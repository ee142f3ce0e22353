#include "pdf/program_texts.hpp"

#include <cstdint>
#include <optional>
#include <vector>

#include "pdf/embedded_program.hpp"

namespace libfendrel::pdf {
namespace {

// How good a character is as the text of a glyph its font's map reaches from several:
// a control never names a glyph's character and a private use one says little of it.
int text_rank(char32_t c) {
    if (c < 0x20 || c == 0x7F) return 2;
    if (c >= 0xE000 && c <= 0xF8FF) return 1;
    return 0;
}

class Bytes {
public:
    explicit Bytes(std::span<const unsigned char> data) : data_(data) {}
    std::optional<std::uint32_t> u16(std::size_t at) const {
        if (at + 2 > data_.size()) return std::nullopt;
        return static_cast<std::uint32_t>(data_[at] << 8 | data_[at + 1]);
    }
    std::optional<std::uint32_t> u32(std::size_t at) const {
        const auto high = u16(at), low = u16(at + 2);
        if (!high || !low) return std::nullopt;
        return *high << 16 | *low;
    }
    std::size_t size() const { return data_.size(); }

private:
    std::span<const unsigned char> data_;
};

constexpr std::uint32_t tag(const char (&t)[5]) {
    return static_cast<std::uint32_t>(t[0]) << 24 | static_cast<std::uint32_t>(t[1]) << 16 |
           static_cast<std::uint32_t>(t[2]) << 8 | static_cast<std::uint32_t>(t[3]);
}

// The codes of the basic plane that the `index`th subtable of the program's character map
// names (its segments' or groups' ranges): every code it gives a glyph lies in one.
// Nothing when the table cannot be read as the parsed program reads it.
std::optional<std::vector<char>> named_codes(std::span<const unsigned char> program, FoFiTrueType& ttf, int index) {
    const Bytes b(program);
    const auto top = b.u32(0), tables = b.u16(4);
    if (!top || !tables || *top == tag("ttcf")) return std::nullopt;
    std::optional<std::size_t> cmap;
    for (std::uint32_t i = 0; i < *tables && !cmap; ++i) {
        const std::size_t at = 12 + 16 * i;
        const auto name = b.u32(at), offset = b.u32(at + 8), length = b.u32(at + 12);
        if (!name || !offset || !length) return std::nullopt;
        // The parsed program passes over entries that reach past the file.
        if (std::uint64_t{*offset} + *length > b.size()) continue;
        if (*name == tag("cmap")) cmap = *offset;
    }
    if (!cmap) return std::nullopt;
    const auto count = b.u16(*cmap + 2);
    if (!count || static_cast<int>(*count) != ttf.getNumCmaps() || index < 0 ||
        static_cast<std::uint32_t>(index) >= *count)
        return std::nullopt;
    const std::size_t record = *cmap + 4 + 8 * static_cast<std::size_t>(index);
    const auto platform = b.u16(record), encoding = b.u16(record + 2), offset = b.u32(record + 4);
    if (!platform || !encoding || !offset || static_cast<int>(*platform) != ttf.getCmapPlatform(index) ||
        static_cast<int>(*encoding) != ttf.getCmapEncoding(index))
        return std::nullopt;
    const std::size_t table = *cmap + *offset;
    const auto format = b.u16(table);
    if (!format) return std::nullopt;
    std::vector<char> named(0x10000, 0);
    const auto name_range = [&](std::uint32_t first, std::uint32_t last) {
        for (std::uint32_t c = first; c <= last && c <= 0xFFFF; ++c) named[c] = 1;
    };
    if (*format == 4) {
        const auto doubled = b.u16(table + 6);
        if (!doubled) return std::nullopt;
        const std::size_t segments = *doubled / 2;
        for (std::size_t s = 0; s < segments; ++s) {
            const auto last = b.u16(table + 14 + 2 * s), first = b.u16(table + 16 + 2 * segments + 2 * s);
            if (!last || !first) return std::nullopt;
            name_range(*first, *last);
        }
    } else if (*format == 12) {
        const auto groups = b.u32(table + 12);
        if (!groups || std::uint64_t{*groups} * 12 > b.size()) return std::nullopt;
        for (std::size_t g = 0; g < *groups; ++g) {
            const auto first = b.u32(table + 16 + 12 * g), last = b.u32(table + 20 + 12 * g);
            if (!first || !last) return std::nullopt;
            name_range(*first, *last);
        }
    } else if (*format == 6) {
        const auto first = b.u16(table + 6), entries = b.u16(table + 8);
        if (!first || !entries) return std::nullopt;
        if (*entries > 0) name_range(*first, *first + *entries - 1);
    } else if (*format == 0) {
        name_range(0, 255);
    } else {
        return std::nullopt;
    }
    return named;
}

}  // namespace

std::shared_ptr<const GlyphTexts> unicode_of_glyphs(FoFiTrueType& ttf, std::span<const unsigned char> program,
                                                    const GlyphSet* wanted) {
    int cmap = -1;
    for (const auto& [platform, encoding] : {std::pair{3, 10}, {0, 4}, {3, 1}, {0, 3}}) {
        if ((cmap = ttf.findCmap(platform, encoding)) >= 0) break;
    }
    if (cmap < 0) return nullptr;
    const auto named = named_codes(program, ttf, cmap);
    auto map = std::make_shared<GlyphTexts>();
    // Code points are met in rising order: a glyph's first plain one is its text, and once
    // every wanted glyph has one nothing later changes them.
    std::size_t settled = 0;
    for (unsigned c = 1; c <= 0xFFFF; ++c) {
        if (named && !(*named)[c]) continue;
        const int gid = ttf.mapCodeToGID(cmap, c);
        if (gid <= 0 || (wanted && !wanted->count(static_cast<unsigned>(gid)))) continue;
        const auto text = static_cast<char32_t>(c);
        auto [at, fresh] = map->try_emplace(static_cast<unsigned>(gid), text);
        if (!fresh && text_rank(text) < text_rank(at->second)) at->second = text;
        if (text_rank(at->second) == 0 && (fresh || at->second == text)) ++settled;
        if (wanted && settled == wanted->size()) break;
    }
    return map;
}

char32_t LazyGlyphTexts::of(unsigned gid, GfxFont& font, XRef* xref, ProgramBudget& composite_programs) const {
    std::call_once(read_, [&] {
        const EmbeddedProgram program(font, xref, composite_programs);
        if (FoFiTrueType* truetype = program.truetype()) texts_ = unicode_of_glyphs(*truetype, program.bytes(), nullptr);
    });
    if (!texts_) return 0;
    const auto it = texts_->find(gid);
    return it != texts_->end() ? it->second : 0;
}

}  // namespace libfendrel::pdf
