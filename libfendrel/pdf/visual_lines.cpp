#include "pdf/visual_lines.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <unicode/uchar.h>

namespace libfendrel::pdf {
namespace {

// Pieces of one line further apart than this many ems are set apart on purpose.
constexpr float kPieceGap = 2.0f;
// A glyph drawn after a line, left of its start by no more than this many ems, opens it.
constexpr float kOpeningGap = 0.8f;

// The baseline of a run's first glyph, which each glyph after it is held against:
// measured once for the run.
class Baseline {
public:
    explicit Baseline(const Glyph& first)
        : dir_(first.dir()), y_(first.y_dir_adj()), tolerance_(0.1f * std::max(first.em(), 1.0f)) {}
    bool holds(const Glyph& g) const {
        const int dir = g.dir();
        return dir == dir_ && std::fabs(g.y_rot(dir) - y_) < tolerance_;
    }
    // Along the baseline, for a glyph it holds.
    float x(const Glyph& g) const { return g.x_rot(dir_); }

private:
    int dir_;
    float y_, tolerance_;
};

// (Of ASCII, letters alone are strong, and left to right.)
bool right_to_left(const Glyph& g) {
    return std::any_of(g.text.begin(), g.text.end(), [](char32_t c) {
        if (c < 0x80) return false;
        const auto d = u_charDirection(static_cast<UChar32>(c));
        return d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC;
    });
}

bool left_to_right(const Glyph& g) {
    return std::any_of(g.text.begin(), g.text.end(), [](char32_t c) {
        if (c < 0x80) return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
        return u_charDirection(static_cast<UChar32>(c)) == U_LEFT_TO_RIGHT;
    });
}

void order_run(std::vector<Glyph>& glyphs, std::size_t first, std::size_t end) {
    std::vector<std::size_t> along(end - first);
    std::iota(along.begin(), along.end(), first);
    std::stable_sort(along.begin(), along.end(),
                     [&](std::size_t a, std::size_t b) { return glyphs[a].x_dir_adj() < glyphs[b].x_dir_adj(); });
    // Pieces: glyphs in their order along the line, parted at wide gaps; each
    // piece goes where its first drawn glyph was.
    std::vector<std::vector<std::size_t>> pieces;
    float reach = 0;
    for (const std::size_t i : along) {
        const Glyph& g = glyphs[i];
        if (pieces.empty() || g.x_dir_adj() - reach > kPieceGap * g.em()) pieces.emplace_back();
        pieces.back().push_back(i);
        reach = pieces.back().size() == 1 ? g.x_dir_adj() + g.width_dir_adj()
                                           : std::max(reach, g.x_dir_adj() + g.width_dir_adj());
    }
    std::stable_sort(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) {
        return *std::min_element(a.begin(), a.end()) < *std::min_element(b.begin(), b.end());
    });
    std::vector<Glyph> ordered;
    ordered.reserve(end - first);
    for (const auto& piece : pieces) {
        for (const std::size_t i : piece) ordered.push_back(std::move(glyphs[i]));
    }
    std::move(ordered.begin(), ordered.end(), glyphs.begin() + static_cast<std::ptrdiff_t>(first));
}

}  // namespace

// Whether the few glyphs of the run that are drawn left of where the glyphs before
// them reach each fill a gap among them, with glyphs drawn before on both sides, or
// open the line. Text that runs over the next cell of a table and is overdrawn by
// it, a note set in the margin beside a line, a page number beside a running head
// and a line drawn from its right end keep the order they are drawn in.
bool drawn_into_gaps(const std::vector<Glyph>& glyphs, std::size_t first, std::size_t end) {
    constexpr std::size_t kLongestChecked = 1000;  // glyphs; longer runs stay as drawn
    if (end - first > kLongestChecked) return false;
    const std::size_t most_drawn_back = std::max<std::size_t>(1, (end - first) / 4);
    std::size_t drawn_back = 0;
    float start = glyphs[first].x_dir_adj(), reach = start + glyphs[first].width_dir_adj();
    for (std::size_t k = first + 1; k < end; ++k) {
        const Glyph& g = glyphs[k];
        const float left = g.x_dir_adj(), right = left + g.width_dir_adj();
        const float slack = 0.2f * (right - left);
        // A letter set tight against the one before (text tracked close), past its origin
        // and under the line's furthest reach only by that overlap, is drawn in its order.
        const Glyph& previous = glyphs[k - 1];
        const bool tracked_close = left > previous.x_dir_adj() &&
                                   previous.x_dir_adj() + previous.width_dir_adj() >= reach - 0.01f;
        if (left + slack < reach && !tracked_close) {
            if (++drawn_back > most_drawn_back) return false;
            // A glyph set before them opens the line when it abuts it (a space apart).
            if (left < start && right < start - kOpeningGap * g.em()) return false;
            for (std::size_t j = first; j < k; ++j) {
                const float other = glyphs[j].x_dir_adj();
                if (left + slack < other + glyphs[j].width_dir_adj() && other < right - slack) return false;
            }
        }
        start = std::min(start, left);
        reach = std::max(reach, right);
    }
    return true;
}

void order_lines_along_baseline(std::vector<Glyph>& glyphs) {
    for (std::size_t first = 0, end = 0; first < glyphs.size(); first = end) {
        bool backwards = false, rtl = right_to_left(glyphs[first]);
        const Baseline baseline(glyphs[first]);
        for (end = first + 1; end < glyphs.size() && baseline.holds(glyphs[end]); ++end) {
            // A mark set a little before its letter is no step back; a piece set
            // left of what came before is.
            const Glyph& g = glyphs[end];
            backwards = backwards || baseline.x(g) + g.em() / 2 < baseline.x(glyphs[end - 1]);
            rtl = rtl || right_to_left(g);
        }
        if (backwards && (rtl || drawn_into_gaps(glyphs, first, end))) order_run(glyphs, first, end);
    }
}

DrawnDirections drawn_directions(const std::vector<Glyph>& glyphs, bool written_order) {
    DrawnDirections out;
    // Without a right-to-left letter no line turns: most pages are read at this cost alone.
    if (std::none_of(glyphs.begin(), glyphs.end(), right_to_left)) return out;
    for (std::size_t first = 0, end = 0; first < glyphs.size(); first = end) {
        const Glyph* last_strong = nullptr;
        bool last_right_to_left = false, turned = false, stepped_back = false;
        const Baseline baseline(glyphs[first]);
        // A run holds its first glyph, though one whose matrix overflowed holds no
        // baseline, not even its own.
        for (end = first; end < glyphs.size() && (end == first || baseline.holds(glyphs[end])); ++end) {
            const Glyph& g = glyphs[end];
            const bool rtl = right_to_left(g);
            if (!rtl && !left_to_right(g)) continue;  // spaces, digits and signs may be drawn apart
            if (last_strong && rtl != last_right_to_left) {
                turned = true;
                stepped_back = stepped_back || baseline.x(g) + g.em() / 2 < baseline.x(*last_strong);
            }
            last_strong = &g, last_right_to_left = rtl;
        }
        if (stepped_back) {
            out.right_to_left.push_back(glyphs[first].y_dir_adj());
        } else if (turned && written_order) {
            out.left_to_right.push_back(glyphs[first].y_dir_adj());
        }
    }
    return out;
}

bool draws_in_written_order(std::string_view producer) {
    return producer.starts_with("LibreOffice") || producer.starts_with("OpenOffice");
}

}  // namespace libfendrel::pdf
