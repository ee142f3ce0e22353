#pragma once
// Paragraph, character and table-row properties of a Word 97 document, and the
// property modifiers (sprms) that build them from a style chain and from the
// formatting stored with the text.

#include <cstdint>
#include <vector>

#include "doc/byte_view.hpp"

namespace libfendrel::doc {

struct CharProps {
    bool bold = false;
    bool deleted = false;
    std::uint16_t hps = 20;  // half-points; Word's built-in default is 10 pt
    std::uint16_t ftc_ascii = 0;
    std::uint16_t istd_char = 10;  // the default paragraph font
};

struct RowProps {
    std::vector<std::int16_t> centers;      // cell boundaries, one more than cells
    std::vector<std::uint16_t> cell_flags;  // grffTc of each cell
    bool defined = false;
};

struct ParaProps {
    std::uint16_t istd = 0;
    std::uint8_t jc = 0;
    std::int32_t dxa_left1 = 0;
    bool in_table = false;
    bool row_end = false;        // fTtp
    bool inner_cell = false;     // fInnerTableCell
    bool inner_row_end = false;  // fInnerTtp
    std::int32_t itap = 0;
    bool itap_set = false;
    std::int32_t ilfo = 0;
    std::int8_t ilvl = 0;
    RowProps row;

    // Nesting depth of the paragraph's table: 0 outside tables.
    std::int32_t table_level() const {
        if (itap_set && itap > 0) return itap;
        return in_table ? 1 : 0;
    }
    bool is_row_end() const { return table_level() <= 1 ? row_end : inner_row_end; }
};

namespace sprm {
constexpr std::uint16_t kCFRMarkDel = 0x0800;
constexpr std::uint16_t kCFBold = 0x0835;
constexpr std::uint16_t kCIstd = 0x4A30;
constexpr std::uint16_t kCHps = 0x4A43;
constexpr std::uint16_t kCRgFtc0 = 0x4A4F;
constexpr std::uint16_t kPIstd = 0x4600;
constexpr std::uint16_t kPJc80 = 0x2403;
constexpr std::uint16_t kPJc = 0x2461;
constexpr std::uint16_t kPDxaLeft180 = 0x8411;
constexpr std::uint16_t kPDxaLeft1 = 0x8460;
constexpr std::uint16_t kPFInTable = 0x2416;
constexpr std::uint16_t kPFTtp = 0x2417;
constexpr std::uint16_t kPItap = 0x6649;
constexpr std::uint16_t kPDtap = 0x664A;
constexpr std::uint16_t kPFInnerTableCell = 0x244B;
constexpr std::uint16_t kPFInnerTtp = 0x244C;
constexpr std::uint16_t kPIlfo = 0x460B;
constexpr std::uint16_t kPIlvl = 0x260A;
constexpr std::uint16_t kPHugePapx = 0x6646;
constexpr std::uint16_t kTDefTable = 0xD608;
constexpr std::uint16_t kTVertMerge = 0xD62B;
}  // namespace sprm

// One property modifier: its code and operand bytes.
struct Sprm {
    std::uint16_t code = 0;
    ByteView operand;
};

// Splits a grpprl into its modifiers; a modifier running past the end stops
// the walk (the rest of a damaged list is ignored).
std::vector<Sprm> split_grpprl(ByteView grpprl);

// Character modifiers; `style` is the style's own character properties, which
// the toggling values of bold refer to.
void apply_char_sprms(CharProps& chp, const CharProps& style, ByteView grpprl);
void apply_para_sprms(ParaProps& pap, ByteView grpprl);

}  // namespace libfendrel::doc
