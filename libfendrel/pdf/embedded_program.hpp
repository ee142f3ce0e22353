#pragma once
// The embedded program of a font, opened once with FreeType: the measures the program
// itself gives a code's glyph, where the font's dictionaries say too little.

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <GfxFont.h>

#include "pdf/document_budget.hpp"
#include <XRef.h>
#include <fofi/FoFiTrueType.h>
#include <ft2build.h>
#include FT_FREETYPE_H

namespace libfendrel::pdf {

class EmbeddedProgram {
public:
    // Opens nothing for a Type 3 font, or one without a program. A program past
    // kMaxFontFileBytes, or a composite font's past what `composite_programs` has left, is
    // not opened either.
    EmbeddedProgram(GfxFont& font, XRef* xref, ProgramBudget& composite_programs);
    ~EmbeddedProgram();
    EmbeddedProgram(const EmbeddedProgram&) = delete;
    EmbeddedProgram& operator=(const EmbeddedProgram&) = delete;

    // A simple font: the advance of the glyph of `code`, in glyph units (1000 per em).
    std::optional<float> advance(unsigned code) const;
    // A simple font: for each code, how far the outline of its glyph reaches above and
    // below the baseline, in ems; nothing for a code without an outline. Each glyph is
    // loaded once, however many codes draw it (most codes of a subset draw its .notdef).
    std::array<std::optional<std::array<float, 2>>, 256> reaches() const;
    // The program's units per em, 0 when unknown.
    float units_per_em() const { return face_ ? static_cast<float>(face_->units_per_EM) : 0.0f; }
    // The program's file, empty when none was read.
    std::span<const unsigned char> bytes() const {
        if (!data_) return {};
        return {reinterpret_cast<const unsigned char*>(data_->data()), data_->size()};
    }
    // A TrueType program, parsed; null for other programs.
    FoFiTrueType* truetype() const { return truetype_.get(); }
    // A simple font's TrueType program: the glyph of `code`, 0 for none.
    int truetype_glyph(unsigned code) const { return code < code_to_gid_.size() ? code_to_gid_[code] : 0; }
    // The name the program gives glyph `gid`, empty for none.
    std::string glyph_name(int gid) const;

private:
    // A simple font's glyph of `code`, none where the program cannot be read by code.
    std::optional<FT_UInt> glyph(unsigned code) const;
    // Loads glyph `gid` unscaled: false where there is none.
    bool load(FT_UInt gid) const { return FT_Load_Glyph(face_, gid, FT_LOAD_NO_SCALE) == 0; }

    Gfx8BitFont* font_ = nullptr;
    std::optional<std::vector<char>> data_;
    std::unique_ptr<FoFiTrueType> truetype_;
    std::vector<int> code_to_gid_;  // TrueType programs: glyph by code; else by the encoding's names
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};

}  // namespace libfendrel::pdf
