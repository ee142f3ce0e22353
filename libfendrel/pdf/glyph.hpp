#pragma once
// One drawn glyph as the line layout sees it: its text rendering matrix on the
// page (origin at the crop box's lower-left corner), where its advance leads,
// and the font measures the layout compares.

#include <array>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace libfendrel::pdf {

struct FontInfo;

// Advance widths of a glyph: one per character, almost always just one.
class Widths {
public:
    Widths() = default;
    explicit Widths(float first) : size_(1) { inline_[0] = first; }
    // `total` shared evenly by `count` characters (at least one).
    static Widths even(float total, std::size_t count) {
        const float share = total / static_cast<float>(count);
        Widths widths(share);
        for (std::size_t i = 1; i < count; ++i) widths.insert(i, share);
        return widths;
    }

    std::size_t size() const { return size_; }
    float operator[](std::size_t i) const { return size_ <= inline_.size() ? inline_[i] : heap_[i]; }
    void insert(std::size_t at, float value) {
        if (size_ < inline_.size()) {
            for (std::size_t k = size_; k > at; --k) inline_[k] = inline_[k - 1];
            inline_[at] = value;
        } else {
            if (heap_.empty()) heap_.assign(inline_.begin(), inline_.begin() + static_cast<std::ptrdiff_t>(size_));
            heap_.insert(heap_.begin() + static_cast<std::ptrdiff_t>(at), value);
        }
        ++size_;
    }

private:
    std::array<float, 4> inline_{};
    std::vector<float> heap_;
    std::size_t size_ = 0;
};

struct Glyph {
    std::u32string text;
    float a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;  // text rendering matrix
    float end_x = 0, end_y = 0;                      // where the advance leads
    float page_width = 0, page_height = 0;           // crop box size
    int rotation = 0;                                // page rotation: 0, 90, 180, 270
    float height = 0;                                // glyph height on the page
    // A glyph its font hangs from the baseline (a math extension font's delimiter): how
    // far it reaches above and below the baseline on the page; both 0 for a glyph that
    // stands on the baseline, whose box is `height` up from it.
    float hangs_above = 0, hangs_below = 0;
    float space_width = 0;                           // width of a space on the page
    float font_size = 0;                             // the font size operand
    Widths widths;                                   // advance per character; at least one
    const FontInfo* font = nullptr;                  // owned by the document's font cache
    unsigned code = 0;                               // character code
    float code_width = 0;                            // the font's width of `code`, glyph units
    float vertical_displacement = 0;                 // vertical fonts: advance down the column, text space at size 1
    bool replacement_text = false;                   // the text of a marked-content span, given whole

    int dir() const {
        if (a > 0 && d > 0 && std::fabs(b) < a && std::fabs(c) < d) return 0;
        if (a < 0 && d < 0 && std::fabs(b) < std::fabs(a) && std::fabs(c) < std::fabs(d)) return 180;
        if (b > 0 && c < 0 && std::fabs(a) < b && std::fabs(d) < std::fabs(c)) return 90;
        if (b < 0 && c > 0 && std::fabs(a) < std::fabs(b) && std::fabs(d) < c) return 270;
        return 0;
    }
    float x_rot(int r) const {
        switch (r) {
            case 0: return e;
            case 90: return f;
            case 180: return page_width - e;
            case 270: return page_height - f;
            default: return 0;
        }
    }
    float y_lower_left_rot(int r) const {
        switch (r) {
            case 0: return f;
            case 90: return page_width - e;
            case 180: return page_height - f;
            case 270: return e;
            default: return 0;
        }
    }
    float width_rot(int r) const { return r == 90 || r == 270 ? std::fabs(end_y - f) : std::fabs(end_x - e); }

    float x() const { return x_rot(rotation); }
    float y() const {
        const float lower_left = y_lower_left_rot(rotation);
        return rotation == 0 || rotation == 180 ? page_height - lower_left : page_width - lower_left;
    }
    float width() const { return width_rot(rotation); }
    float x_dir_adj() const { return x_rot(dir()); }
    float y_dir_adj() const { return y_rot(dir()); }
    // Down from the top of the page turned by `r`.
    float y_rot(int r) const {
        const float lower_left = y_lower_left_rot(r);
        return r == 0 || r == 180 ? page_height - lower_left : page_width - lower_left;
    }
    float width_dir_adj() const { return width_rot(dir()); }
    // The font size on the page: the length of the text space's unit upwards.
    // Measured when first asked, the matrix set: the layout asks it of every glyph many
    // times. (For finite sides the library's float hypot is this very sum in double.)
    float em() const {
        if (em_ < 0) {
            em_ = !std::isfinite(c) || !std::isfinite(d)
                      ? std::hypot(c, d)
                      : static_cast<float>(std::sqrt(static_cast<double>(c) * c + static_cast<double>(d) * d));
        }
        return em_;
    }

    mutable float em_ = -1;  // em(), once measured; a length is never negative
};

}  // namespace libfendrel::pdf
