#include "pdf/bracket_pieces.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace libfendrel::pdf {
namespace {

constexpr char32_t kSharedExtension = U'|';

// The pieces a text map or a glyph name gives a piece the text of: each of the private
// ones is the glyph name's reading (parenlefttp, bracketleftex, braceleftmid, ...).
struct PieceRange {
    char32_t first, last, bracket;
};
constexpr PieceRange kPieces[] = {
    {0x239B, 0x239D, U'('}, {0x239E, 0x23A0, U')'}, {0x23A1, 0x23A3, U'['}, {0x23A4, 0x23A6, U']'},
    {0x23A7, 0x23A9, U'{'}, {0x23AA, 0x23AA, kSharedExtension}, {0x23AB, 0x23AD, U'}'},
    {0x23D0, 0x23D0, kSharedExtension},  // vertical line extension
    {0xF8E6, 0xF8E6, kSharedExtension},  // arrowvertex
    {0xF8EB, 0xF8ED, U'('}, {0xF8EE, 0xF8F0, U'['}, {0xF8F1, 0xF8F3, U'{'},
    {0xF8F4, 0xF8F4, kSharedExtension},  // braceex
    {0xF8F6, 0xF8F8, U')'}, {0xF8F9, 0xF8FB, U']'}, {0xF8FC, 0xF8FE, U'}'},
};

char32_t piece_text(const Glyph& g) { return g.text.size() == 1 ? bracket_of_piece(g.text[0]) : 0; }

bool is_bracket_char(char32_t c) {
    return c == U'(' || c == U')' || c == U'[' || c == U']' || c == U'{' || c == U'}' || c == kSharedExtension;
}

// How far a piece reaches up and down the page (y grows downwards): a math extension
// font hangs its pieces from their baseline, an OpenType math font sets them on it.
std::pair<float, float> reach(const Glyph& g) {
    const float y = g.y_dir_adj();
    if (g.hangs_below > 0) return {y - g.hangs_above, y + g.hangs_below};
    return {y - g.height, y};
}

}  // namespace

char32_t bracket_of_piece(char32_t c) {
    if (c < kPieces[0].first) return 0;  // all text but the pieces themselves
    for (const auto& range : kPieces) {
        if (c >= range.first && c <= range.last) return range.bracket;
    }
    return 0;
}

void read_piece_as_bracket(Glyph& g) {
    if (const char32_t bracket = piece_text(g); bracket != 0) g.text = bracket;
}

bool extend_bracket(Glyph& bracket, const Glyph& piece) {
    if (bracket.text.size() != 1) return false;
    const char32_t built = bracket.text[0];
    if (!is_bracket_char(built)) return false;
    const char32_t next = piece_text(piece);
    if (next == 0) return false;
    if (next != built && next != kSharedExtension && built != kSharedExtension) return false;
    const float em = std::max(bracket.em(), piece.em());
    if (std::fabs(piece.x_dir_adj() - bracket.x_dir_adj()) > 0.5f * em) return false;
    const auto [top, bottom] = reach(bracket);
    const auto [piece_top, piece_bottom] = reach(piece);
    // (An OpenType math font's pieces reach below the baseline they stand on.)
    if (piece_top > bottom + em || piece_bottom < top - em) return false;
    // A bracket read from an extension first takes the side of the piece that tells it.
    if (built == kSharedExtension) bracket.text = next;
    // The bracket now hangs over all its pieces, as one glyph of an extension font does.
    const float y = bracket.y_dir_adj();
    bracket.hangs_above = y - std::min(top, piece_top);
    bracket.hangs_below = std::max(bottom, piece_bottom) - y;
    return true;
}

}  // namespace libfendrel::pdf
