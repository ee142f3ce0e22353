/*
 * Opens a font's embedded program with FreeType and answers questions about its glyphs by code or
 * by glyph index. The constructor reads the font file within the size limits, parses a TrueType
 * program for its code-to-glyph map, then opens a face over the same bytes. It stops at the first
 * step that fails, and the methods check what was opened, so a font without a usable program gives
 * empty answers. The font passed in must outlive this object, which keeps a pointer to it.
 */
#include "pdf/embedded_program.hpp"

#include <map>

#include <goo/gmem.h>

#include "pdf/stream_reading.hpp"

namespace libfendrel::pdf {

namespace {

// Takes `size` bytes from `budget`; false where it has less left.
bool spend(ProgramBudget& budget, std::size_t size) {
    // A failed exchange reloads `left`, so the size is checked again against what other threads
    // have left; a refusal takes nothing.
    std::size_t left = budget.load();
    do {
        if (size > left) return false;
    } while (!budget.compare_exchange_weak(left, left - size));
    return true;
}

}  // namespace

EmbeddedProgram::EmbeddedProgram(GfxFont& font, XRef* xref, ProgramBudget& composite_programs) {
    Ref embedded{};
    if (font.getType() == fontType3 || !font.getEmbeddedFontID(&embedded)) return;
    const Object stream = xref->fetch(embedded);
    if (!stream.isStream()) return;
    std::vector<char> bytes;
    // Asking for one byte past the limit is what tells a file that is too large from one that just
    // fits.
    const std::size_t size = read_through(*stream.getStream(), kMaxFontFileBytes + 1, &bytes, kMaxFontFileBytes);
    if (size > kMaxFontFileBytes || (font.isCIDFont() && !spend(composite_programs, size))) return;
    data_ = std::move(bytes);
    if (data_->empty()) return;
    const auto* program = reinterpret_cast<const unsigned char*>(data_->data());
    const GfxFontType type = font.getType();
    if (type == fontTrueType || type == fontTrueTypeOT || type == fontCIDType2 || type == fontCIDType2OT) {
        truetype_ = FoFiTrueType::make(program, static_cast<int>(data_->size()));
        // A composite font goes on without the parsed program; a simple one ends here, with no
        // face.
        if (!truetype_ && !font.isCIDFont()) return;
    }
    if (!font.isCIDFont()) {
        font_ = &static_cast<Gfx8BitFont&>(font);
        if (truetype_) {
            if (int* map = font_->getCodeToGIDMap(truetype_.get())) {
                code_to_gid_.assign(map, map + 256);
                gfree(map);
            }
        }
    }
    if (FT_Init_FreeType(&library_) != 0) {
        library_ = nullptr;
        return;
    }
    // FreeType does not copy these bytes, so data_ must stay unchanged while the face is open.
    if (FT_New_Memory_Face(library_, program, static_cast<FT_Long>(data_->size()), 0, &face_) != 0)
        face_ = nullptr;
}

EmbeddedProgram::~EmbeddedProgram() {
    // The face goes first, because closing the library would free it as well.
    if (face_) FT_Done_Face(face_);
    if (library_) FT_Done_FreeType(library_);
}

std::optional<FT_UInt> EmbeddedProgram::glyph(unsigned code) const {
    if (!face_ || !font_ || code > 255 || face_->units_per_EM == 0) return std::nullopt;
    if (!code_to_gid_.empty()) return static_cast<FT_UInt>(code_to_gid_[code]);
    char** names = font_->getEncoding();
    const char* name = names && names[code] ? names[code] : ".notdef";
    return FT_Get_Name_Index(face_, const_cast<char*>(name));
}

std::string EmbeddedProgram::glyph_name(int gid) const {
    char name[64];
    if (!face_ || gid <= 0 || !FT_HAS_GLYPH_NAMES(face_) ||
        FT_Get_Glyph_Name(face_, static_cast<FT_UInt>(gid), name, sizeof name) != 0)
        return {};
    return name;
}

std::optional<float> EmbeddedProgram::advance(unsigned code) const {
    const auto gid = glyph(code);
    if (!gid || !load(*gid)) return std::nullopt;
    // With 2048 units per em, an advance of 1024 gives 500.
    return static_cast<float>(face_->glyph->metrics.horiAdvance) * 1000.0f / static_cast<float>(face_->units_per_EM);
}

std::array<std::optional<std::array<float, 2>>, 256> EmbeddedProgram::reaches() const {
    std::array<std::optional<std::array<float, 2>>, 256> out{};
    std::map<FT_UInt, std::optional<std::array<float, 2>>> by_glyph;
    for (unsigned code = 0; code < out.size(); ++code) {
        const auto gid = glyph(code);
        if (!gid) continue;
        // A glyph that fails to load keeps its empty entry, so it is not tried again for the next
        // code.
        auto [known, fresh] = by_glyph.try_emplace(*gid);
        if (fresh && load(*gid) && face_->glyph->metrics.height > 0) {
            const auto& m = face_->glyph->metrics;
            const float em = static_cast<float>(face_->units_per_EM);
            known->second = std::array<float, 2>{static_cast<float>(m.horiBearingY) / em,
                                                 static_cast<float>(m.height - m.horiBearingY) / em};
        }
        out[code] = known->second;
    }
    return out;
}

}  // namespace libfendrel::pdf
