/*
 * Turns packed modifier lists into changes on property structs. split_grpprl cuts the bytes into
 * codes with operand views, and the two apply functions walk that result in list order, so a later
 * modifier overrides an earlier one for the same field. Codes without a case are passed over, and
 * fields that no modifier names keep the caller's values, so several lists can be applied to one
 * struct in turn.
 */
#include "doc/word97_properties.hpp"

#include <algorithm>

namespace libfendrel::doc {

std::vector<Sprm> split_grpprl(ByteView g) {
    std::vector<Sprm> out;
    std::size_t pos = 0;
    while (pos + 2 <= g.size()) {
        const std::uint16_t code = g.u16(pos);
        std::size_t start = pos + 2;
        std::size_t len = 0;
        // The top three bits of the code give the operand size: 0x4A43 >> 13 is 2, so two bytes
        // follow, and 0x6649 >> 13 is 3, so four. Codes nobody handles still need the right
        // length, or the next code would be read from inside an operand.
        switch (code >> 13) {
            case 0:
            case 1: len = 1; break;
            case 2:
            case 4:
            case 5: len = 2; break;
            case 3: len = 4; break;
            case 7: len = 3; break;
            case 6:
                if (code == sprm::kTDefTable || code == 0xD606) {
                    if (!g.contains(start, 2)) return out;
                    const std::uint16_t cb = g.u16(start);
                    start += 2;
                    // The stored count is one more than the bytes after it, so 48 gives 47. Zero
                    // is handled apart because cb - 1 would become a huge size_t.
                    len = cb > 0 ? cb - 1 : 0;
                } else {
                    if (!g.contains(start, 1)) return out;
                    len = g.u8(start);
                    start += 1;
                }
                break;
        }
        if (!g.contains(start, len)) return out;
        out.push_back({code, g.sub(start, len)});
        pos = start + len;
    }
    return out;
}

namespace {

// 0x80 and 0x81 are relative to the style: under a bold style, 0x81 gives not bold.
bool toggle(std::uint8_t value, bool style_value) {
    if (value == 0) return false;
    if (value == 1) return true;
    if (value == 0x80) return style_value;
    if (value == 0x81) return !style_value;
    return style_value;
}

// The operand holds a cell count, count + 1 boundaries, then 20 bytes per cell that start with its
// flags. With count 2 the boundaries sit at 1, 3 and 5 and the cell records at 7 and 27. A short
// operand leaves centers shorter, while cell_flags keeps count entries, the unread ones zero.
void apply_def_table(RowProps& row, ByteView op) {
    if (op.size() < 1) return;
    const std::uint8_t count = op.u8(0);
    row.centers.clear();
    row.cell_flags.assign(count, 0);
    for (std::size_t i = 0; i <= count; ++i) {
        if (!op.contains(1 + 2 * i, 2)) break;
        row.centers.push_back(op.i16(1 + 2 * i));
    }
    const std::size_t tc_base = 1 + 2 * (static_cast<std::size_t>(count) + 1);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = tc_base + 20 * i;
        if (!op.contains(at, 2)) break;
        row.cell_flags[i] = op.u16(at);
    }
    row.defined = true;
}

}  // namespace

void apply_char_sprms(CharProps& chp, const CharProps& style, ByteView grpprl) {
    for (const Sprm& s : split_grpprl(grpprl)) {
        if (s.operand.empty()) continue;
        switch (s.code) {
            // Resolved against the style rather than the current chp.bold, so a repeated 0x81 does
            // not flip the result back.
            case sprm::kCFBold: chp.bold = toggle(s.operand.u8(0), style.bold); break;
            case sprm::kCFRMarkDel: chp.deleted = s.operand.u8(0) != 0; break;
            case sprm::kCHps:
                if (s.operand.size() >= 2) chp.hps = s.operand.u16(0);
                break;
            case sprm::kCRgFtc0:
                if (s.operand.size() >= 2) chp.ftc_ascii = s.operand.u16(0);
                break;
            default: break;
        }
    }
}

void apply_para_sprms(ParaProps& pap, ByteView grpprl) {
    for (const Sprm& s : split_grpprl(grpprl)) {
        const ByteView& op = s.operand;
        if (op.empty()) continue;
        switch (s.code) {
            case sprm::kPIstd:
                if (op.size() >= 2) pap.istd = op.u16(0);
                break;
            case sprm::kPJc80:
            case sprm::kPJc: pap.jc = op.u8(0); break;
            case sprm::kPDxaLeft180:
            case sprm::kPDxaLeft1:
                if (op.size() >= 2) pap.dxa_left1 = op.i16(0);
                break;
            case sprm::kPFInTable: pap.in_table = op.u8(0) != 0; break;
            case sprm::kPFTtp: pap.row_end = op.u8(0) != 0; break;
            case sprm::kPFInnerTableCell: pap.inner_cell = op.u8(0) != 0; break;
            case sprm::kPFInnerTtp: pap.inner_row_end = op.u8(0) != 0; break;
            case sprm::kPItap:
                if (op.size() >= 4) {
                    pap.itap = std::clamp(op.i32(0), 0, 64);
                    pap.itap_set = true;
                }
                break;
            case sprm::kPDtap:
                if (op.size() >= 4) {
                    // Clamping the delta before adding keeps the sum from overflowing: 60 plus a
                    // huge delta becomes 60 + 64, then 64.
                    pap.itap = std::clamp(pap.itap + std::clamp(op.i32(0), -64, 64), 0, 64);
                    pap.itap_set = true;
                }
                break;
            case sprm::kPIlfo:
                if (op.size() >= 2) pap.ilfo = op.u16(0);
                break;
            case sprm::kPIlvl: pap.ilvl = static_cast<std::int8_t>(op.u8(0)); break;
            case sprm::kTDefTable: apply_def_table(pap.row, op); break;
            case sprm::kTVertMerge:
                if (op.size() >= 2) {
                    const std::uint8_t itc = op.u8(0);
                    // A merge modifier has effect only once a table definition has sized
                    // cell_flags; a later definition resets the flags.
                    if (itc < pap.row.cell_flags.size()) {
                        std::uint16_t& f = pap.row.cell_flags[itc];
                        // Both merge bits are cleared first, so values other than 1 and 3 leave
                        // the cell unmerged.
                        f = static_cast<std::uint16_t>(f & ~0x60u);
                        if (op.u8(1) == 1) f |= 0x20;
                        if (op.u8(1) == 3) f |= 0x60;
                    }
                }
                break;
            default: break;
        }
    }
}

}  // namespace libfendrel::doc
