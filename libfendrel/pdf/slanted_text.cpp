#include "pdf/slanted_text.hpp"

#include <cmath>
#include <numbers>

namespace libfendrel::pdf {
namespace {

constexpr double kSlant = 5.0 * std::numbers::pi / 180;  // radians; less is a page scanned askew
constexpr double kSameDirection = 0.5 * std::numbers::pi / 180;

double baseline_angle(const Glyph& g) { return std::atan2(g.b, g.a); }

bool slanted(double angle) {
    const double quarter = std::numbers::pi / 2;
    const double off = std::fabs(angle - quarter * std::round(angle / quarter));
    return off > kSlant;
}

// Turns `g` by -angle about (px, py): positions about the pivot, directions alone.
void turn(Glyph& g, double angle, double px, double py) {
    const double cs = std::cos(angle), sn = std::sin(angle);
    const auto point = [&](float& x, float& y) {
        const double dx = x - px, dy = y - py;
        x = static_cast<float>(px + dx * cs + dy * sn);
        y = static_cast<float>(py - dx * sn + dy * cs);
    };
    const auto direction = [&](float& x, float& y) {
        const double vx = x, vy = y;
        x = static_cast<float>(vx * cs + vy * sn);
        y = static_cast<float>(-vx * sn + vy * cs);
    };
    point(g.e, g.f);
    point(g.end_x, g.end_y);
    direction(g.a, g.b);
    direction(g.c, g.d);
    // Advances are measured along x, as the collector measures them.
    g.widths = Widths::even(g.end_x - g.e, g.widths.size());
}

}  // namespace

void level_slanted_runs(std::vector<Glyph>& glyphs) {
    for (std::size_t i = 0; i < glyphs.size();) {
        if (glyphs[i].a == 0 || glyphs[i].b == 0) {  // along an axis, as nearly all text is
            ++i;
            continue;
        }
        const double angle = baseline_angle(glyphs[i]);
        std::size_t end = i + 1;
        while (end < glyphs.size() && std::fabs(baseline_angle(glyphs[end]) - angle) < kSameDirection) ++end;
        if (slanted(angle)) {
            // About the run's middle, so that a run as long as the page is wide
            // still lies on it once level.
            const float px = (glyphs[i].e + glyphs[end - 1].end_x) / 2, py = (glyphs[i].f + glyphs[end - 1].end_y) / 2;
            for (std::size_t k = i; k < end; ++k) turn(glyphs[k], angle, px, py);
        }
        i = end;
    }
}

}  // namespace libfendrel::pdf
