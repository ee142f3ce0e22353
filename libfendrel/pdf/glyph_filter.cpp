#include "pdf/glyph_filter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "pdf/bracket_pieces.hpp"

namespace libfendrel::pdf {
namespace {

// A glyph whose text was given whole (marked content) is no mark: its producer
// already said what the run of glyphs stands for (see anchored_on for the marks it
// takes).
bool is_diacritic(const Glyph& g) {
    if (g.replacement_text || g.text.size() != 1 || g.text[0] > 0xFFFF) return false;
    if (g.text[0] < 0x80) return g.text[0] == U'^' || g.text[0] == U'`';  // the only marks in ASCII
    if (g.text[0] == U'\u30FC') return false;                             // the long vowel mark is a letter of its own
    const auto type = u_charType(static_cast<UChar32>(g.text[0]));
    return type == U_NON_SPACING_MARK || type == U_MODIFIER_SYMBOL || type == U_MODIFIER_LETTER;
}

bool overlaps_vertically(const Glyph& g, const Glyph& other) {
    const double y_start = g.y_dir_adj();
    const double other_y = other.y_dir_adj();
    return other_y + other.height > y_start && other_y < y_start + g.height;
}

// Whether `other` lies on `g` enough to belong to it.
bool contains(const Glyph& g, const Glyph& other) {
    if (g.replacement_text) return false;
    const double x_start = g.x_dir_adj();
    const double width = g.width_dir_adj();
    const double x_end = x_start + width;
    const double other_start = other.x_dir_adj();
    const double other_end = other_start + other.width_dir_adj();
    if (other_end <= x_start || other_start >= x_end) return false;
    if (!overlaps_vertically(g, other)) return false;
    if (other_start > x_start && other_end > x_end) return (x_end - other_start) / width > 0.15;
    if (other_start < x_start && other_end < x_end) return (other_end - x_start) / width > 0.15;
    return true;
}

std::u32string combining_form(char32_t mark) {
    static const std::map<char32_t, char32_t> forms = {
        {0x0060, 0x0300}, {0x02CB, 0x0300}, {0x0027, 0x0301}, {0x02B9, 0x0301}, {0x02CA, 0x0301}, {0x005E, 0x0302},
        {0x02C6, 0x0302}, {0x007E, 0x0303}, {0x02C9, 0x0304}, {0x00B0, 0x030A}, {0x02BA, 0x030B}, {0x02C7, 0x030C},
        {0x02C8, 0x030D}, {0x0022, 0x030E}, {0x02BB, 0x0312}, {0x02BC, 0x0313}, {0x0486, 0x0313}, {0x055A, 0x0313},
        {0x02BD, 0x0314}, {0x0485, 0x0314}, {0x0559, 0x0314}, {0x02D4, 0x031D}, {0x02D5, 0x031E}, {0x02D6, 0x031F},
        {0x02D7, 0x0320}, {0x02B2, 0x0321}, {0x02CC, 0x0329}, {0x02B7, 0x032B}, {0x02CD, 0x0331}, {0x005F, 0x0332},
        {0x204E, 0x0359}};
    if (const auto it = forms.find(mark); it != forms.end()) return std::u32string(1, it->second);
    UErrorCode status = U_ZERO_ERROR;
    const auto* nfkc = icu::Normalizer2::getNFKCInstance(status);
    icu::UnicodeString normal;
    if (U_SUCCESS(status)) normal = nfkc->normalize(icu::UnicodeString(static_cast<UChar32>(mark)), status);
    if (U_FAILURE(status)) normal = icu::UnicodeString(static_cast<UChar32>(mark));
    std::u32string out;
    for (int32_t i = 0; i < normal.length();) {
        const UChar32 c = normal.char32At(i);
        out += static_cast<char32_t>(c);
        i += U16_LENGTH(c);
    }
    while (!out.empty() && out.front() <= U' ') out.erase(out.begin());
    while (!out.empty() && out.back() <= U' ') out.pop_back();
    return out;
}

bool is_combining(char32_t c) {
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK;
}

void insert_diacritic(Glyph& g, std::size_t i, const Glyph& mark) {
    // One advance for several characters (a ligature, a shaped cluster): the
    // mark follows the whole of it.
    if (i + 1 == g.widths.size() && g.text.size() > g.widths.size()) i = g.text.size() - 1;
    // Marks the character already carries were drawn first: this one follows
    // them, as the text has them (a Thai vowel, then its tone mark).
    std::size_t at = i + 1;
    while (at < g.text.size() && is_combining(g.text[at])) ++at;
    std::u32string text = g.text.substr(0, at);
    text += combining_form(mark.text[0]);
    text += g.text.substr(at);
    g.text = std::move(text);
    g.widths.insert(std::min(at, g.widths.size()), 0.0f);
}

// Puts the mark into the text of `g` after the character it lies on; false when
// it lies on none (it then stays a glyph of its own).
bool merge_diacritic(Glyph& g, const Glyph& mark) {
    if (mark.text.size() > 1) return false;
    const float mark_start = mark.x_dir_adj();
    const float mark_end = mark_start + mark.widths[0];
    float char_start = g.x_dir_adj();
    const std::size_t length = g.text.size();
    for (std::size_t i = 0; i < length; ++i) {
        if (i >= g.widths.size()) break;  // a mark on a ligature is left out
        const float char_end = char_start + g.widths[i];
        if (mark_start < char_start && mark_end <= char_end) {
            if (i == 0) {
                insert_diacritic(g, i, mark);
            } else {
                const float share_here = (mark_end - char_start) / g.widths[i];
                const float share_before = (char_start - mark_start) / g.widths[i - 1];
                insert_diacritic(g, share_here >= share_before ? i : i - 1, mark);
            }
            return true;
        }
        if ((mark_start < char_start && mark_end > char_end) || (mark_start >= char_start && mark_end <= char_end) ||
            (mark_start >= char_start && mark_end > char_end && i + 1 == std::min(length, g.widths.size()))) {
            insert_diacritic(g, i, mark);
            return true;
        }
        char_start += g.widths[i];
    }
    return false;
}

// Positions already shown per text, for spotting repeats: a glyph repeats
// when the same text was shown within a third of its width per character,
// horizontally and vertically. Positions are kept in a grid so a page with
// many glyphs stays cheap to check.
class RepeatFinder {
public:
    explicit RepeatFinder(std::size_t glyphs) {
        std::size_t size = 64;
        while (size < glyphs * 2) size *= 2;
        slots_.assign(size, Slot{});
        points_.reserve(glyphs);
    }

    bool is_repeat(const Glyph& g) {
        const std::uint64_t id = text_id(g.text);
        const float x = g.x();
        const float y = g.y();
        const float tolerance = g.width() / static_cast<float>(g.text.size()) / 3.0f;
        if (tolerance > 0 && std::isfinite(tolerance)) {
            for (long cx = cell(x - tolerance); cx <= cell(x + tolerance); ++cx) {
                for (long cy = cell(y - tolerance); cy <= cell(y + tolerance); ++cy) {
                    for (std::int32_t i = find(key(id, cx, cy)).head; i >= 0;
                         i = points_[static_cast<std::size_t>(i)].next) {
                        const auto& p = points_[static_cast<std::size_t>(i)];
                        if (p.x >= x - tolerance && p.x < x + tolerance && p.y >= y - tolerance && p.y < y + tolerance)
                            return true;
                    }
                }
            }
        }
        Slot& slot = find(key(id, cell(x), cell(y)));
        points_.push_back({x, y, slot.head});
        slot.head = static_cast<std::int32_t>(points_.size() - 1);
        if (!slot.used) {
            slot.used = true;
            if (++used_ * 2 > slots_.size()) grow();
        }
        return false;
    }

private:
    struct Slot {
        std::uint64_t key = 0;
        std::int32_t head = -1;
        bool used = false;
    };
    struct Point {
        float x, y;
        std::int32_t next;
    };

    static constexpr float kCell = 16.0f;
    static long cell(float v) {
        const float q = v / kCell;
        // Beyond any real page (and beyond what a long holds): one cell for them all.
        if (!(q > -1e15f && q < 1e15f)) return 0;
        const long t = static_cast<long>(q);
        return q < static_cast<float>(t) ? t - 1 : t;  // floor, without a library call
    }
    static std::uint64_t key(std::uint64_t id, long cx, long cy) {
        return (id << 40) ^ (static_cast<std::uint64_t>(cx & 0xFFFFF) << 20) ^ static_cast<std::uint64_t>(cy & 0xFFFFF);
    }

    // Single characters are their own id; longer texts get numbers above them.
    std::uint64_t text_id(const std::u32string& text) {
        if (text.size() == 1) return text[0];
        return long_texts_.try_emplace(text, 0x110000 + long_texts_.size()).first->second;
    }

    Slot& find(std::uint64_t k) {
        const std::size_t mask = slots_.size() - 1;
        std::uint64_t h = k;  // every bit of the key spread over the index
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
        h *= 0xC4CEB9FE1A85EC53ull;
        h ^= h >> 33;
        std::size_t i = static_cast<std::size_t>(h) & mask;
        while (slots_[i].used && slots_[i].key != k) i = (i + 1) & mask;
        slots_[i].key = k;
        return slots_[i];
    }

    void grow() {
        std::vector<Slot> old;
        old.swap(slots_);
        slots_.assign(old.size() * 2, Slot{});
        for (const auto& s : old) {
            if (!s.used) continue;
            Slot& slot = find(s.key);
            slot.head = s.head;
            slot.used = true;
        }
    }

    std::vector<Slot> slots_;
    std::vector<Point> points_;
    std::size_t used_ = 0;
    std::unordered_map<std::u32string, std::uint64_t> long_texts_;
};

}  // namespace

namespace {

// Letters of right-to-left scripts, drawn in visual order: a mark between two
// of them is told apart by its box alone.
bool right_to_left(const Glyph& g) {
    if (g.text.empty()) return false;
    const auto direction = u_charDirection(static_cast<UChar32>(g.text.front()));
    return direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC;
}

// Whether a mark without an advance stands on the right-to-left letter `g`: at
// a point from its left edge, where the letter read after it ends, up to its
// right edge, where the letter read before it starts and its mark would stand.
bool point_on(const Glyph& g, const Glyph& mark) {
    const double start = g.x_dir_adj(), width = g.width_dir_adj(), x = mark.x_dir_adj();
    const double edge = 0.05 * width;
    return x >= start - edge && x < start + width - edge && overlaps_vertically(g, mark);
}

// Whether `mark` belongs to `g`, on whichever side of it it was drawn. A mark
// with an advance of its own (a monospaced font) that lies across two
// right-to-left letters is the one's it covers for at least half its width.
bool mark_on(const Glyph& g, const Glyph& mark) {
    if (g.replacement_text || !right_to_left(g)) return contains(g, mark);
    const double width = mark.width_dir_adj();
    if (width == 0) return point_on(g, mark);
    const double start = std::max<double>(g.x_dir_adj(), mark.x_dir_adj());
    const double end = std::min<double>(g.x_dir_adj() + g.width_dir_adj(), mark.x_dir_adj() + width);
    return contains(g, mark) && end - start >= 0.5 * width;
}

// Whether a mark without an advance, drawn right after `g`, is placed on it.
// Fonts anchor such marks differently: at the end of the letter's advance
// (Devanagari vowel signs), or a little before its origin (Tibetan vowel
// signs); within half the letter's width of its box it is that letter's.
bool anchored_on(const Glyph& g, const Glyph& mark) {
    // A span's text may stand for its letter alone (the office suite gives one for a
    // Bengali consonant in a contextual form): a mark drawn after the span, with a
    // character the text lacks, is still the letter's.
    const bool takes_mark = !g.replacement_text || g.text.find(mark.text[0]) == std::u32string::npos;
    if (mark.width_dir_adj() != 0 || !takes_mark || right_to_left(g)) return mark_on(g, mark);
    const double x_start = g.x_dir_adj();
    const double width = g.width_dir_adj();
    const double x = mark.x_dir_adj();
    if (x < x_start - width / 2 || x > x_start + width * 1.5) return false;
    return std::fabs(mark.y_dir_adj() - g.y_dir_adj()) < std::max(g.height, mark.height);
}

bool is_blank(const Glyph& g) {
    return std::all_of(g.text.begin(), g.text.end(), [](char32_t c) { return c == U' ' || c == 0xA0; });
}

// Merges a diacritic between `g` and the last of the `count` glyphs kept so far, or
// a bracket's piece into the bracket the last glyph began; true when `g` needs no
// place of its own. A mark drawn after a blank belongs to the glyph before the blank,
// never to the blank.
bool merged_into_kept(Glyph* kept, std::size_t count, Glyph& g) {
    if (count > 0 && extend_bracket(kept[count - 1], g)) return true;
    read_piece_as_bracket(g);
    if (count == 0) return false;
    Glyph& previous = kept[count - 1];
    if (is_diacritic(g)) {
        Glyph& base = is_blank(previous) && count >= 2 ? kept[count - 2] : previous;
        if (!is_blank(base) && anchored_on(base, g) && merge_diacritic(base, g)) return true;
    }
    if (is_diacritic(previous) && mark_on(g, previous) && merge_diacritic(g, previous)) {
        previous = std::move(g);
        return true;
    }
    return false;
}

// Adds a glyph to its group, merging a diacritic with the glyph it sits on.
void append(std::vector<Glyph>& group, Glyph& g) {
    if (!merged_into_kept(group.data(), group.size(), g)) group.push_back(std::move(g));
}

// The group of a glyph: inside a bead, its bead's; else the gap before the
// first bead it lies left of or above; else the last group.
std::size_t group_of(const Glyph& g, const std::vector<std::optional<Rect>>& beads, std::size_t groups) {
    const float x = g.x(), y = g.y();
    long left_and_above = -1, left = -1, above = -1;
    for (std::size_t i = 0; i < beads.size(); ++i) {
        if (!beads[i]) return 0;
        const Rect& r = *beads[i];
        const long gap = static_cast<long>(i) * 2;
        if (r.contains(x, y)) return i * 2 + 1;
        if ((x < r.left || y < r.bottom) && left_and_above == -1) left_and_above = gap;
        else if (x < r.left && left == -1) left = gap;
        else if (y < r.bottom && above == -1) above = gap;
    }
    for (long found : {left_and_above, left, above}) {
        if (found != -1) return static_cast<std::size_t>(found);
    }
    return groups - 1;
}

}  // namespace

std::vector<std::vector<Glyph>> filter_glyphs(std::vector<Glyph> glyphs,
                                              const std::vector<std::optional<Rect>>& beads) {
    RepeatFinder repeats(glyphs.size());
    std::vector<std::vector<Glyph>> groups(1 + 2 * beads.size());
    if (beads.empty()) {
        // One group: filter in place.
        std::size_t kept = 0;  // glyphs[0, kept) are the result so far
        for (std::size_t i = 0; i < glyphs.size(); ++i) {
            Glyph& g = glyphs[i];
            if (g.text.empty() || repeats.is_repeat(g) || merged_into_kept(glyphs.data(), kept, g)) continue;
            if (kept != i) glyphs[kept] = std::move(g);
            ++kept;
        }
        glyphs.resize(kept);
        groups[0] = std::move(glyphs);
        return groups;
    }
    for (auto& group : groups) group = glyph_room().take();
    for (auto& g : glyphs) {
        if (g.text.empty() || repeats.is_repeat(g)) continue;
        append(groups[group_of(g, beads, groups.size())], g);
    }
    glyph_room().give(std::move(glyphs));
    return groups;
}

}  // namespace libfendrel::pdf
