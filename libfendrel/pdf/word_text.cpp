#include "pdf/word_text.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <unicode/normalizer2.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace libfendrel::pdf {
namespace {

icu::UnicodeString to_icu(const std::u32string& s) {
    return icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(s.data()), static_cast<int32_t>(s.size()));
}

std::u32string from_icu(const icu::UnicodeString& s) {
    std::u32string out;
    for (int32_t i = 0; i < s.length();) {
        const UChar32 c = s.char32At(i);
        out += static_cast<char32_t>(c);
        i += U16_LENGTH(c);
    }
    return out;
}

bool is_presentation_form(char32_t c) { return (c >= 0xFB00 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF); }

// `before` is the character drawn just before the text, if any.
std::u32string spell_out_presentation_forms(std::u32string_view text, char32_t before) {
    std::u32string out;
    UErrorCode status = U_ZERO_ERROR;
    const auto* nfkc = icu::Normalizer2::getNFKCInstance(status);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        const char32_t previous = i > 0 ? text[i - 1] : before;
        if (!is_presentation_form(c) || U_FAILURE(status)) {
            out += c;
            continue;
        }
        if (c == 0xFDF2 && (previous == 0x0627 || previous == 0xFE8D)) {
            out += U"\u0644\u0644\u0647";
            continue;
        }
        UErrorCode s = U_ZERO_ERROR;
        auto spelled = from_icu(nfkc->normalize(icu::UnicodeString(static_cast<UChar32>(c)), s));
        if (U_FAILURE(s)) spelled = std::u32string(1, c);
        std::size_t b = 0, e = spelled.size();
        while (b < e && spelled[b] <= U' ') ++b;
        while (e > b && spelled[e - 1] <= U' ') --e;
        out += spelled.substr(b, e - b);
    }
    return out;
}

struct BidiCloser {
    void operator()(UBiDi* b) const { ubidi_close(b); }
};

bool is_mark(char32_t c) { return u_charDirection(static_cast<UChar32>(c)) == U_DIR_NON_SPACING_MARK; }

bool only_marks(const std::u32string& text) { return std::all_of(text.begin(), text.end(), is_mark); }

// Glyphs that move together when their run turns around: a letter and the
// marks drawn after it.
struct Cluster {
    std::size_t first = 0, count = 0;  // into the glyph texts
    UBiDiLevel level = 0;
};

UBidiPairedBracketType bracket_type(char32_t c) {
    return static_cast<UBidiPairedBracketType>(
        u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_BIDI_PAIRED_BRACKET_TYPE));
}

bool is_bracket(char32_t c) { return bracket_type(c) != U_BPT_NONE; }

// Producers give the text of a mirrored bracket either as the glyph shows it or
// as it was written. A bracket before all of a word's letters opens, one after
// them all closes: a turned bracket that faces the other way was written as
// drawn and takes its pair back. A word that holds both of a pair ("{}") is left
// as it is.
void face_brackets_outwards(std::u32string& word, const std::vector<std::size_t>& turned) {
    for (const std::size_t at : turned) {
        const auto pair = static_cast<char32_t>(u_getBidiPairedBracket(static_cast<UChar32>(word[at])));
        if (word.find(pair) != std::u32string::npos) continue;
        const bool before = std::any_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(at), letter_or_digit);
        const bool after = std::any_of(word.begin() + static_cast<std::ptrdiff_t>(at) + 1, word.end(), letter_or_digit);
        const auto type = bracket_type(word[at]);
        if ((!before && after && type == U_BPT_CLOSE) || (before && !after && type == U_BPT_OPEN)) word[at] = pair;
    }
}

std::u32string logical_order(const std::vector<std::u32string>& glyphs, bool right_to_left_line) {
    std::u32string text;
    for (const auto& g : glyphs) text += g;
    const icu::UnicodeString u = to_icu(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UBiDi, BidiCloser> bidi(ubidi_open());
    if (!bidi) return text;
    const UBiDiLevel paragraph = right_to_left_line ? UBIDI_DEFAULT_RTL : UBIDI_DEFAULT_LTR;
    ubidi_setPara(bidi.get(), u.getBuffer(), u.length(), paragraph, nullptr, &status);
    if (U_FAILURE(status)) return text;
    if (ubidi_getDirection(bidi.get()) == UBIDI_LTR && ubidi_getParaLevel(bidi.get()) == 0) return text;
    const UBiDiLevel* levels = ubidi_getLevels(bidi.get(), &status);
    if (U_FAILURE(status) || levels == nullptr) return text;

    // A glyph takes the level of its first character. Producers draw a
    // letter's marks either before it or after it; a right-to-left run that
    // starts with a mark has them before, and then turning the run around
    // glyph by glyph puts them behind their letter already.
    std::vector<UBiDiLevel> glyph_levels;
    glyph_levels.reserve(glyphs.size());
    int32_t at = 0;
    std::optional<bool> marks_lead;
    for (const auto& g : glyphs) {
        glyph_levels.push_back(g.empty() ? 0 : levels[at]);
        if (!g.empty() && (glyph_levels.back() & 1) && !marks_lead) marks_lead = only_marks(g);
        for (char32_t c : g) at += U16_LENGTH(static_cast<UChar32>(c));
    }
    std::vector<Cluster> clusters;
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        if (glyphs[i].empty()) continue;
        const bool joins = !clusters.empty() && !marks_lead.value_or(false) && only_marks(glyphs[i]) &&
                           clusters.back().level == glyph_levels[i];
        if (joins) {
            clusters.back().count = i + 1 - clusters.back().first;
        } else {
            clusters.push_back({i, 1, glyph_levels[i]});
        }
    }
    std::vector<UBiDiLevel> cluster_levels;
    for (const auto& c : clusters) cluster_levels.push_back(c.level);
    std::vector<int32_t> visual(clusters.size());
    ubidi_reorderVisual(cluster_levels.data(), static_cast<int32_t>(clusters.size()), visual.data());

    std::u32string out;
    out.reserve(text.size());
    std::vector<std::size_t> turned_brackets;  // into `out`
    for (const int32_t index : visual) {
        const Cluster& c = clusters[static_cast<std::size_t>(index)];
        for (std::size_t k = c.first; k < c.first + c.count; ++k) {
            const auto& g = glyphs[k];
            // A single character turned around shows its mirror image; the
            // text of a glyph that stands for several is given as it reads.
            if ((c.level & 1) && g.size() == 1 && u_isMirrored(static_cast<UChar32>(g[0]))) {
                if (is_bracket(g[0])) turned_brackets.push_back(out.size());
                out += static_cast<char32_t>(u_charMirror(static_cast<UChar32>(g[0])));
            } else {
                out += g;
            }
        }
    }
    face_brackets_outwards(out, turned_brackets);
    return out;
}

bool is_thai_tone_mark(char32_t c) { return c >= 0x0E48 && c <= 0x0E4B; }

// Fonts draw the Thai vowel sara am as its two parts, the nikhahit over the
// letter and sara aa after it, with a tone mark stacked in between: the parts
// read as the one vowel again, after the tone mark as the text has it.
std::u32string with_sara_am(std::u32string text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != 0x0E4D) continue;
        std::size_t end = i + 1;
        while (end < text.size() && is_thai_tone_mark(text[end])) ++end;
        if (end == text.size() || text[end] != 0x0E32) continue;
        text.erase(end, 1);
        text.erase(i, 1);
        text.insert(end - 1, 1, U'\u0E33');
    }
    return text;
}

}  // namespace

bool letter_or_digit(char32_t c) { return u_isalnum(static_cast<UChar32>(c)) != 0; }

std::u32string normalize_word(const std::vector<std::u32string_view>& glyph_texts, bool right_to_left_line) {
    std::vector<std::u32string> glyphs;
    glyphs.reserve(glyph_texts.size());
    char32_t before = 0;
    for (const auto g : glyph_texts) {
        glyphs.push_back(spell_out_presentation_forms(g, before));
        if (!g.empty()) before = g.back();
    }
    return with_sara_am(logical_order(glyphs, right_to_left_line));
}

}  // namespace libfendrel::pdf
