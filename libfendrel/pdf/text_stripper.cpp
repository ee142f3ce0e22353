#include "pdf/text_stripper.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <optional>
#include <string_view>

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include "pdf/font_info.hpp"
#include "pdf/font_name.hpp"
#include "pdf/word_text.hpp"

namespace libfendrel::pdf {
namespace {

constexpr float kSpacingTolerance = 0.5f;
constexpr float kAverageCharTolerance = 0.3f;
constexpr float kMostNegative = -FLT_MAX;
constexpr float kHangulWordGap = 0.15f;

bool is_narrow(const std::u32string& text) {
    if (text.size() != 1) return false;
    const char32_t c = text.front();
    return c == U'i' || c == U'I' || c == U'L' || c == U'l' || c == U'.' || c == U':';
}

bool is_hangul(const std::u32string& text) {
    if (text.empty()) return false;
    const char32_t c = text.front();
    return (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) ||
           (c >= 0xA960 && c <= 0xA97F) || (c >= 0xD7B0 && c <= 0xD7FF);
}

bool in_box(float x, float y, float w, float h) { return x >= 0 && x < w && y >= 0 && y < h; }

bool on_page(const Glyph& g, float page_width, float page_height) {
    return in_box(g.e, g.f, page_width, page_height) || in_box(g.e, g.f + g.height, page_width, page_height) ||
           in_box(g.e + g.width(), g.f, page_width, page_height);
}

// A line's items: glyphs, and the breaks between its words.
struct LineItem {
    const Glyph* glyph = nullptr;  // none: a word break
    // A break before a raised or lowered script set a little apart from its base ("vol"
    // of "q"): a word of its own that stays with its base, whose baseline its record takes,
    // so that the script is read on its base's line.
    bool before_script = false;
};
using Line = std::vector<LineItem>;

// Below the Hebrew block every script runs left to right and has no
// presentation forms: such text needs no respelling.
bool plain_left_to_right(const Glyph& g) {
    return std::all_of(g.text.begin(), g.text.end(), [](char32_t c) { return c < 0x0590; });
}

bool plain_left_to_right(const std::vector<const Glyph*>& glyphs, std::size_t first, std::size_t end) {
    return std::all_of(glyphs.begin() + static_cast<std::ptrdiff_t>(first), glyphs.begin() + static_cast<std::ptrdiff_t>(end),
                       [](const Glyph* g) { return plain_left_to_right(*g); });
}

// How many of the line's words run each way, each by its first strong letter.
struct WordDirections {
    int left = 0, right = 0;
};

WordDirections word_directions(const Line& line) {
    WordDirections counts;
    bool word_seen = false;  // the current word's first strong letter
    for (const LineItem& item : line) {
        if (item.glyph == nullptr) {
            word_seen = false;
            continue;
        }
        for (const char32_t c : item.glyph->text) {
            if (word_seen) break;
            const auto d = u_charDirection(static_cast<UChar32>(c));
            counts.left += d == U_LEFT_TO_RIGHT;
            counts.right += d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC;
            word_seen = d == U_LEFT_TO_RIGHT || d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC;
        }
    }
    return counts;
}

// Whether the word's glyphs hold a number and sentence punctuation alone ("2023.",
// "12-14,"), no letter and no other sign.
bool number_and_punctuation(const std::vector<const Glyph*>& glyphs, std::size_t first, std::size_t end) {
    bool digit = false;
    for (std::size_t i = first; i < end; ++i) {
        for (const char32_t c : glyphs[i]->text) {
            const auto d = u_charDirection(static_cast<UChar32>(c));
            digit = digit || d == U_EUROPEAN_NUMBER || d == U_ARABIC_NUMBER;
            const bool punctuation = c == U'.' || c == U',' || c == U':' || c == U';' || c == U'!' || c == U'?' ||
                                     c == U'-' || c == U'\u060C' || c == U'\u06D4';
            if (d != U_EUROPEAN_NUMBER && d != U_ARABIC_NUMBER && !punctuation) return false;
        }
    }
    return digit;
}

bool beyond_hebrew(const Line& line) {
    return std::any_of(line.begin(), line.end(),
                       [](const LineItem& item) { return item.glyph != nullptr && !plain_left_to_right(*item.glyph); });
}

void emit_line(const Line& line, PageWords& page) {
    std::size_t first = page.glyphs.size();
    // In a right-to-left line, a word of numbers and signs alone (a year and its
    // period) reads right to left too; so does a number with its punctuation in a
    // line of mostly right-to-left words around a Latin one. Other signs there
    // (a formula set left to right) stay as they are drawn.
    const WordDirections directions = beyond_hebrew(line) ? word_directions(line) : WordDirections{};
    const bool right_to_left = directions.right > 0 && directions.left == 0;
    const bool mostly_right_to_left = directions.right > directions.left;
    std::vector<std::size_t> scripts;  // where the scripts of the word being gathered start
    // The text of the word's glyphs [from, to).
    auto text_of = [&](std::size_t from, std::size_t to) {
        std::vector<std::u32string_view> texts;
        texts.reserve(to - from);
        for (std::size_t i = from; i < to; ++i) texts.emplace_back(page.glyphs[i]->text);
        const bool word_right_to_left =
            right_to_left || (mostly_right_to_left && number_and_punctuation(page.glyphs, from, to));
        if (word_right_to_left || !plain_left_to_right(page.glyphs, from, to))
            return std::optional<std::u32string>(normalize_word(texts, word_right_to_left));
        return std::optional<std::u32string>();
    };
    auto close = [&] {
        if (page.glyphs.size() > first) {
            Word word;
            word.first = static_cast<std::uint32_t>(first);
            word.count = static_cast<std::uint32_t>(page.glyphs.size() - first);
            if (scripts.empty()) {
                if (auto text = text_of(first, page.glyphs.size())) word.text = std::move(*text), word.respelled = true;
            } else {
                // A base and its scripts set apart: words of their own, parted by a space.
                scripts.push_back(page.glyphs.size());
                for (std::size_t from = first, k = 0; k < scripts.size(); from = scripts[k++]) {
                    if (from > first) word.text += U' ';
                    auto text = text_of(from, scripts[k]);
                    for (std::size_t i = from; !text && i < scripts[k]; ++i) word.text += page.glyphs[i]->text;
                    if (text) word.text += *text;
                }
                word.respelled = true;
            }
            page.words.push_back(std::move(word));
        }
        first = page.glyphs.size();
        scripts.clear();
    };
    for (std::size_t k = 0; k < line.size(); ++k) {
        const LineItem& item = line[k];
        if (item.glyph != nullptr) {
            page.glyphs.push_back(item.glyph);
        } else if (item.before_script && page.glyphs.size() > first) {
            scripts.push_back(page.glyphs.size());
        } else {
            close();
        }
    }
    close();
}

bool is_white(char32_t c) { return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\f' || c == U'\v'; }

// A space the page draws, a glyph whose text map makes it a tab or line break,
// or white space given as the replacement text of a span (a producer's tab or
// space between words): each parts words and stays out of them.
bool is_word_space(const Glyph& g) {
    if (g.text.empty()) return false;
    if (std::all_of(g.text.begin(), g.text.end(), is_white)) return true;
    return g.replacement_text &&
           std::all_of(g.text.begin(), g.text.end(), [](char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); });
}

// Whether `g` carries only marks set over or under the letter drawn just before
// it, in that letter's script (a Bengali candrabindu set after its vowel sign):
// it goes on that letter's word across a gap narrower than a fifth of an em. Marks of
// no script of their own (the slash drawn over a relation that follows), vowel
// signs with an advance (drawn before their consonant) and marks set far apart
// (a table of characters) stay apart.
bool marks_of_previous_letter(const Glyph& previous, float previous_end, const Glyph& g) {
    if (g.text.empty() || previous.text.empty() || g.x_dir_adj() - previous_end >= 0.2f * g.em()) return false;
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(static_cast<UChar32>(previous.text.back()), &status);
    if (U_FAILURE(status) || script == USCRIPT_COMMON || script == USCRIPT_INHERITED) return false;
    return std::all_of(g.text.begin(), g.text.end(), [&](char32_t c) {
        const auto type = u_charType(static_cast<UChar32>(c));
        const bool mark = type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK;
        return mark && uscript_getScript(static_cast<UChar32>(c), &status) == script && U_SUCCESS(status);
    });
}

bool same_font(const Glyph& a, const Glyph& b) {
    if (a.font == b.font) return true;
    return a.font && b.font && a.font->has_name && b.font->has_name &&
           without_subset_tag(a.font->name) == without_subset_tag(b.font->name);
}

// Whether a script and the glyph it follows, or the glyph that follows it, stand apart,
// however little: a script set after its letter's italic correction or a script space
// ("q" and its raised or lowered "vol", "σ" and its "2") is a word of its own, and so is
// the word set after it ("d²" and "D"), as a reader reads them apart. A script that abuts
// its letter stays in its word ("λ₁", a footnote's mark after its word), as do small
// capitals on their word's baseline. A script is parted only in a font of its own, as
// formulas set their scripts: a word processor scales the word's own font for a script
// or a footnote's mark, which it may set a little apart ("Sᵣ", "queries¹"). Punctuation
// after a script is never parted from it ("D₁,", "ϵ₁-DP", "rooms¹,"). A raised mark that
// opens a word keeps that word: the letter after a raised mark is parted only where the
// mark follows a base of its own, so that a footnote's mark stays on its first word ("¹The").
// `previous_follows_base`: `previous` goes on a word, or is the script of the glyph before.
bool script_set_apart(const Glyph& previous, float previous_end, const Glyph& g, bool previous_follows_base) {
    const bool g_smaller = g.em() < previous.em();
    const Glyph& larger = g_smaller ? previous : g;
    const Glyph& smaller = g_smaller ? g : previous;
    if (smaller.em() >= 0.9f * larger.em() || g.x_dir_adj() - previous_end <= 0.03f * larger.em()) return false;
    if (same_font(previous, g) || previous.text.empty() || g.text.empty() || !letter_or_digit(g.text.front()))
        return false;
    // Baselines are measured down the page: a subscript's lies below its letter's.
    const float shift = smaller.y_dir_adj() - larger.y_dir_adj();
    if (shift > 0.1f * larger.em()) return true;
    const bool raised = shift < -0.1f * larger.em();
    return raised && (g_smaller || previous_follows_base) && letter_or_digit(previous.text.back());
}

// Whether the glyph holds a right-to-left letter or a mark, which their scripts place
// before or over what comes before them.
bool placed_freely(const Glyph& g) {
    return std::any_of(g.text.begin(), g.text.end(), [](char32_t c) {
        const auto d = u_charDirection(static_cast<UChar32>(c));
        const auto type = u_charType(static_cast<UChar32>(c));
        return d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC || type == U_NON_SPACING_MARK ||
               type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK;
    });
}

// Brackets, bars and slashes, which formulas set in any size.
bool is_delimiter(char32_t c) {
    if (c == U'|' || c == U'/' || c == U'\\' || c == U'\u2016' || c == U'\u2223' || c == U'\u2225') return true;
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_BIDI_PAIRED_BRACKET_TYPE) != U_BPT_NONE;
}

// A delimiter, or a piece of one a formula builds tall (the top, middle, bottom or an
// extension of a brace or bracket: the Unicode pieces, and the private ones a math
// extension font's names read as).
bool is_delimiter_or_piece(char32_t c) {
    return is_delimiter(c) || (c >= U'\u239B' && c <= U'\u23AD') || (c >= U'\uF8EB' && c <= U'\uF8FE');
}

std::u32string_view trim_controls(std::u32string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && s[b] <= U' ') ++b;
    while (e > b && s[e - 1] <= U' ') --e;
    return s.substr(b, e - b);
}

float map_y(const Glyph& g, float x, float y, float s) { return x * g.b / s + y * g.d / s + g.f; }
float map_x(const Glyph& g, float x, float y, float s) { return x * g.a / s + y * g.c / s + g.e; }

}  // namespace

float word_font_size(const Glyph& g) {
    const float fs = g.font_size;
    if (!g.font || !g.font->has_descriptor) return fs;
    const float w = g.code_width * 0.001f * fs * 1.0f;
    float x1, y1, x2, y2;
    if (!g.font->vertical) {
        const float descent = g.font->descent * 0.001f * fs;
        x1 = 0, y1 = descent, x2 = w, y2 = descent + fs;
    } else {
        // The displacement of a vertical glyph is straight down the column.
        const float dx = 0.0f, dy = g.vertical_displacement;
        const float h = dx == 0 ? fs * 0.5f : dx * fs * 0.001f;
        const float v = (1000 - dy) * fs * 0.001f;
        x1 = -h, y1 = w + v, x2 = fs - h, y2 = v;
    }
    float extent;
    if (!g.font->vertical) {
        const float a = map_y(g, x1, y1, fs), b = map_y(g, x2, y2, fs);
        extent = std::max(a, b) - std::min(a, b);
    } else {
        const float a = map_x(g, x1, y1, fs), b = map_x(g, x2, y2, fs);
        extent = std::max(a, b) - std::min(a, b);
    }
    return std::floor(extent + 0.5f);
}

namespace {

std::string without_subset_marker(std::string name) {
    static constexpr std::string_view kMarker = "ABCDE+";
    for (auto pos = name.find(kMarker); pos != std::string::npos; pos = name.find(kMarker, pos)) {
        name.erase(pos, kMarker.size());
    }
    return name;
}

Element word_record(const Word& word, const PageWords& page, int page_rotation, std::u32string& scratch) {
    if (!word.respelled) {
        scratch.clear();
        for (std::uint32_t k = 0; k < word.count; ++k) scratch += page.glyphs[word.first + k]->text;
    }
    const std::u32string& text = word.respelled ? word.text : scratch;
    const auto* glyphs = page.glyphs.data() + word.first;
    const std::size_t n = word.count;
    std::size_t i = 0;
    while (i < text.size() && is_white(text[i])) ++i;
    if (i == text.size() || i >= n) i = 0;
    const Glyph& first = *glyphs[i];

    std::size_t last_index = n - 1;
    if (!trim_controls(text).empty()) {
        std::size_t m = text.size();
        while (m > 0 && text[m - 1] == U' ') --m;
        last_index = std::min(m - 1, n - 1);
    }
    const Glyph& last = *glyphs[last_index];

    Element e;
    e.type = "paragraph";
    e.text = to_utf8(trim_controls(text));
    const bool named = first.font && first.font->has_name;
    e.fontName = named ? without_subset_marker(first.font->name) : std::string();
    e.bold = named && first.font->bold;
    e.fontSize = word_font_size(first);
    e.autoNumbering = false;

    auto& pdf = e.details.emplace<PdfFields>();
    pdf.x0 = first.x_dir_adj();
    pdf.x1 = last.x_dir_adj() + last.width_rot(last.rotation);
    pdf.y1 = first.y_dir_adj();
    pdf.y0 = *pdf.y1 - first.height;
    // A formula's big bracket, which its font hangs from a baseline at its top (maybe
    // built of pieces set one under another), is read on the line it is centred on, as
    // formulas centre it on their axis: its box is half an em about its middle, a line's
    // band as the boxes of that line's letters are, not the bracket's whole height over
    // the lines it encloses, nor the box over the line above them its baseline would give.
    const auto hung_bracket = [](const Glyph& g) {
        return g.hangs_below > 0 && g.text.size() == 1 && is_delimiter_or_piece(g.text[0]);
    };
    if (hung_bracket(first)) {
        float top = *pdf.y1 - first.hangs_above, bottom = *pdf.y1 + first.hangs_below;
        for (std::size_t k = i + 1; k < n && hung_bracket(*glyphs[k]); ++k) {
            top = std::min(top, glyphs[k]->y_dir_adj() - glyphs[k]->hangs_above);
            bottom = std::max(bottom, glyphs[k]->y_dir_adj() + glyphs[k]->hangs_below);
        }
        const float middle = 0.5f * (top + bottom), reach = 0.25f * first.em();
        pdf.y0 = middle - reach;
        pdf.y1 = middle + reach;
    }
    const bool swapped = page_rotation == 90 || page_rotation == 270;
    pdf.pageWidth = swapped ? glyphs[0]->page_height : glyphs[0]->page_width;
    pdf.pageHeight = swapped ? glyphs[0]->page_width : glyphs[0]->page_height;
    pdf.pageRotation = static_cast<float>(page_rotation);
    pdf.rotation = static_cast<float>(first.dir());
    const double width = *pdf.pageWidth;
    // Flush-left text starts at the margin, well inside the left quarter of any usual
    // page, and full lines reach past the right three quarters. Only a line pulled in
    // from both sides is taken as centred; the cut reads the line's two ends alone, so an
    // indented short line (a block quotation) counts as centred too, which is accepted.
    pdf.alignment = (static_cast<double>(*pdf.x0) > 0.25 * width && static_cast<double>(*pdf.x1) < 0.75 * width)
                        ? "center"
                        : "left";
    return e;
}

}  // namespace

std::string to_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        if (c >= 0xD800 && c <= 0xDFFF) c = U'?';
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

namespace {

// The line and word state of one page. The line and the running character
// width start afresh with each article group; everything else carries on.
class PageLayout {
public:
    PageLayout(float page_width, float page_height) : page_width_(page_width), page_height_(page_height) {}

    void start_group() {
        space_drawn_ = false;
        line_.clear();
        first_glyph_ = last_glyph_ = nullptr;
        running_width_ = -1;
    }

    void end_group() {
        if (!line_.empty()) emit_line(line_, words_);
    }

    void add(const Glyph& g) {
        if (!on_page(g, page_width_, page_height_)) return;
        if (is_word_space(g)) {
            // A space the page draws separates words wherever the gap alone would not (a
            // space narrower than the allowance of wide glyphs, as between Hangul words).
            space_drawn_ = previous_ != nullptr;
            space_x_ = g.x_dir_adj();
            return;
        }
        if (previous_ && (previous_->font != g.font || previous_->font_size != g.font_size)) running_width_ = -1;

        const float x = g.x_dir_adj();
        const float y = g.y_dir_adj();
        const float w = g.width_dir_adj();
        // A mirrored glyph (a logo's reversed letter) stands left of its origin.
        const float left = g.a * g.d - g.b * g.c < 0 ? x - w : x;
        // A font whose box is far taller than its letters (math fonts, fonts with
        // stacked marks) would have one line take in the next: no glyph reaches
        // further than its em for that.
        const float h = std::min(g.height, g.em());

        float space_allowance;
        if (g.space_width == 0 || std::isnan(g.space_width)) {
            space_allowance = FLT_MAX;
        } else if (previous_space_width_ < 0) {
            space_allowance = g.space_width * kSpacingTolerance;
        } else {
            space_allowance = (g.space_width + previous_space_width_) / 2.0f * kSpacingTolerance;
        }

        const float current = w / static_cast<float>(g.widths.size());
        float average;
        if (running_width_ < 0) {
            average = current;
        } else if (is_narrow(g.text)) {
            // A narrow glyph (i, l, '.', ':') is far below the line's typical width. Taking
            // the plain mean here would halve the allowance for the next gap and split
            // words such as "fill" at the glyph after it, so a narrow glyph moves the
            // running width only a fifth of the way towards its own.
            average = 0.8f * running_width_ + 0.2f * current;
        } else {
            average = (running_width_ + current) / 2.0f;
        }
        const float char_allowance = average * kAverageCharTolerance;

        float allowance = std::min(space_allowance, char_allowance);
        // Hangul words are set apart by a space while their syllables abut. Where the
        // page draws no space, the allowance of such wide glyphs (three tenths of their
        // width, or half the font's average width when it has no space glyph) is as wide
        // as the word gap itself: between two Hangul glyphs a gap of kHangulWordGap of an
        // em parts words.
        if (previous_ && is_hangul(previous_->text) && is_hangul(g.text))
            allowance = std::min(allowance, kHangulWordGap * g.em());
        // A gap is measured from as far as the word has reached: a comma after a letter's
        // stacked scripts stands after the longer of them.
        float expected_start = previous_end_ == -1 ? kMostNegative : word_reach_ + allowance;
        bool follows_base = false;  // for the next glyph: see script_set_apart

        if (previous_) {
            const bool overlaps = (line_bottom_ > y - 0.1f && line_bottom_ < y + 0.1f) ||
                                  (line_bottom_ <= y && line_bottom_ >= y - h) ||
                                  (y <= line_bottom_ && y >= line_bottom_ - line_height_) || script_of_line(g, y) ||
                                  delimiter_of_line(g, x, y);
            const bool new_line =
                !overlaps || (first_glyph_ && x < first_glyph_->x_dir_adj()) || (last_glyph_ && g.dir() != last_glyph_->dir());
            if (new_line) {
                emit_line(line_, words_);
                line_.clear();
                first_glyph_ = last_glyph_ = nullptr;
                expected_start = kMostNegative;
                line_bottom_ = kMostNegative;
                line_height_ = -1;
                line_em_ = 0;
            }
            const bool wide = expected_start < x;
            // A glyph set back wholly before the start of the word it would join belongs to
            // text drawn elsewhere on the line (a table's columns drawn out of order), and a
            // script set back under or over the script before it is a script of its own
            // ("H" and its "2" over its "0"); a glyph of the line's size drawn over the word's
            // start is a piece of its letters ("©" as a "c" in a ring).
            // Right-to-left letters and marks are placed as their scripts need, and are
            // left as they are.
            const bool before_word = left < word_start_ - 0.1f * g.em();
            const bool set_back = expected_start != kMostNegative &&
                                  (left + w < word_start_ + 0.1f * g.em() || (before_word && script_of_line(g, y))) &&
                                  !placed_freely(*previous_) && !placed_freely(g);
            const bool script = script_set_apart(*previous_, previous_end_, g, previous_follows_base_);
            const bool gap = (wide || script) && !marks_of_previous_letter(*previous_, previous_end_, g);
            // Only a space drawn between the two parts them: a producer may draw a
            // line's spaces apart, in a font of their own, before or after its letters.
            // Between them is also anywhere after the start of the glyph before: the box of
            // an accented letter given whole may take in the advances of its marks, and so
            // the space drawn after it ("phố cổ" in a monospaced font).
            const float near = 0.5f * g.em();
            const bool space_between = space_drawn_ &&
                                       space_x_ >= std::min(previous_end_ - near, previous_->x_dir_adj()) &&
                                       space_x_ <= x + near;
            // A script parted from its base by no more than a script's gap still follows it.
            // Right-to-left lines, whose marks stand left of their words, are left as they are.
            const bool script_of_previous = script && !wide && !space_between && g.em() < previous_->em() &&
                                            plain_left_to_right(*previous_) && plain_left_to_right(g);
            bool parted = false;
            if (expected_start != kMostNegative && (gap || space_between || set_back)) {
                const bool after_space = !previous_->text.empty() && previous_->text.back() == U' ';
                parted = !after_space || x > expected_start + 10 * space_allowance || space_between || set_back;
                if (parted) line_.push_back({nullptr, script_of_previous});
            }
            follows_base = expected_start != kMostNegative && (!parted || script_of_previous);
            if (parted || new_line) word_start_ = left, word_reach_ = x;
        } else {
            word_start_ = left, word_reach_ = x;
        }
        previous_follows_base_ = follows_base;
        if (y >= line_bottom_) line_bottom_ = y;
        if (g.em() >= line_em_) line_em_ = g.em(), line_base_ = y;
        previous_end_ = x + w;
        word_reach_ = std::max(word_reach_, previous_end_);
        line_.push_back({&g});
        if (!first_glyph_) first_glyph_ = &g;
        last_glyph_ = &g;
        line_height_ = std::max(line_height_, h);

        previous_ = &g;
        space_drawn_ = false;
        previous_space_width_ = g.space_width;
        running_width_ = average;
    }

    // Whether `g`, with its baseline at `y`, is a script of the line: smaller than the
    // line's largest glyph and raised or lowered from that glyph's baseline by no more
    // than scripts are, however short the font's glyph boxes (a script of a letter in
    // brackets is raised by more than half an em).
    bool script_of_line(const Glyph& g, float y) const {
        if (line_em_ <= 0) return false;
        const float size = g.em() / line_em_;
        return size >= 0.5f && size < 0.9f && y > line_base_ - 0.75f * line_em_ && y < line_base_ + 0.4f * line_em_;
    }

    // Whether `g` is a formula's big delimiter that goes on after the line's last glyph: a
    // font of extension pieces, whose glyph box is taller than its em, hangs such glyphs
    // from a baseline above the line's, by up to two ems for the largest of them.
    bool delimiter_of_line(const Glyph& g, float x, float y) const {
        if (line_em_ <= 0 || g.text.size() != 1 || !is_delimiter(g.text[0]) || g.height < g.em()) return false;
        const float after = x - previous_end_;
        return y < line_base_ && y > line_base_ - 2.0f * line_em_ && after > -0.1f * line_em_ && after < 0.5f * line_em_;
    }

    PageWords take_words() { return std::move(words_); }
    void reserve(std::size_t glyphs) { words_.glyphs.reserve(glyphs); }

private:
    float page_width_, page_height_;
    PageWords words_;
    float line_bottom_ = kMostNegative;
    float line_height_ = -1;
    float previous_end_ = -1;
    float previous_space_width_ = -1;
    const Glyph* previous_ = nullptr;
    bool previous_follows_base_ = false;  // see script_set_apart
    float word_start_ = 0;                // where the word being gathered starts
    float word_reach_ = 0;                // and how far right its glyphs reach
    float line_em_ = 0;                   // the em of the line's largest glyph
    float line_base_ = 0;                 // and its baseline
    bool space_drawn_ = false;  // a space glyph came after `previous_`
    float space_x_ = 0;         // where the last of them stands
    Line line_;
    const Glyph* first_glyph_ = nullptr;  // of the current line
    const Glyph* last_glyph_ = nullptr;
    float running_width_ = -1;
};

}  // namespace

PageWords layout_words(const std::vector<std::vector<Glyph>>& groups, float page_width, float page_height) {
    PageLayout layout(page_width, page_height);
    std::size_t total = 0;
    for (const auto& group : groups) total += group.size();
    layout.reserve(total);
    for (const auto& group : groups) {
        layout.start_group();
        for (const Glyph& g : group) layout.add(g);
        layout.end_group();
    }
    return layout.take_words();
}

Element page_placeholder() {
    Element e;
    e.type = "page_placeholder";
    e.text = "";
    e.fontName = "";
    e.fontSize = -1.0f;
    e.bold = false;
    e.autoNumbering = false;
    PdfFields pdf;
    pdf.alignment = "";
    pdf.x0 = pdf.y0 = pdf.x1 = pdf.y1 = -1.0f;
    pdf.pageWidth = pdf.pageHeight = 500.0f;
    pdf.pageRotation = 0.0f;
    pdf.rotation = 0.0f;
    e.details = pdf;
    return e;
}

Elements word_records(const PageWords& words, int page_rotation) {
    Elements records;
    records.reserve(words.words.size());
    std::u32string scratch;
    for (const auto& word : words.words) {
        if (word.count > 0) records.push_back(word_record(word, words, page_rotation, scratch));
    }
    if (records.empty()) records.push_back(page_placeholder());
    return records;
}

}  // namespace libfendrel::pdf
