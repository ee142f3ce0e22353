#include "pdf/word_text.hpp"

#include <algorithm>
#include <memory>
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

std::u32string spell_out_presentation_forms(const std::u32string& text) {
    std::u32string out;
    UErrorCode status = U_ZERO_ERROR;
    const auto* nfkc = icu::Normalizer2::getNFKCInstance(status);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        if (!is_presentation_form(c) || U_FAILURE(status)) {
            out += c;
            continue;
        }
        if (c == 0xFDF2 && i > 0 && (text[i - 1] == 0x0627 || text[i - 1] == 0xFE8D)) {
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

std::u32string logical_order(const std::u32string& text) {
    const icu::UnicodeString u = to_icu(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UBiDi, BidiCloser> bidi(ubidi_open());
    if (!bidi) return text;
    ubidi_setPara(bidi.get(), u.getBuffer(), u.length(), UBIDI_DEFAULT_LTR, nullptr, &status);
    if (U_FAILURE(status)) return text;
    if (ubidi_getDirection(bidi.get()) == UBIDI_LTR && ubidi_getParaLevel(bidi.get()) == 0) return text;
    const int32_t runs = ubidi_countRuns(bidi.get(), &status);
    if (U_FAILURE(status)) return text;
    icu::UnicodeString out;
    for (int32_t r = 0; r < runs; ++r) {
        int32_t start = 0, length = 0;
        const UBiDiDirection direction = ubidi_getVisualRun(bidi.get(), r, &start, &length);
        if (direction == UBIDI_LTR) {
            out.append(u, start, length);
            continue;
        }
        // Right to left: the run backwards, but marks stay behind their letter,
        // as logical order has them. Producers draw a letter's marks either
        // before it or after it; a run that starts with a mark has them before.
        std::vector<UChar32> run;
        for (int32_t k = start; k < start + length;) {
            const UChar32 c = u.char32At(k);
            run.push_back(c);
            k += U16_LENGTH(c);
        }
        const auto is_mark = [](UChar32 c) { return u_charDirection(c) == U_DIR_NON_SPACING_MARK; };
        const bool marks_lead = !run.empty() && is_mark(run.front());
        for (std::size_t end = run.size(); end > 0;) {
            std::size_t base = end - 1;
            while (!marks_lead && base > 0 && is_mark(run[base])) --base;
            for (std::size_t k = base; k < end; ++k) {
                const UChar32 c = run[k];
                out.append(u_isMirrored(c) ? u_charMirror(c) : c);
            }
            end = base;
        }
    }
    return from_icu(out);
}

}  // namespace

std::u32string normalize_word(std::u32string text) {
    // Below the Hebrew block every script runs left to right and has no
    // presentation forms: nothing to do.
    if (std::all_of(text.begin(), text.end(), [](char32_t c) { return c < 0x0590; })) return text;
    return logical_order(spell_out_presentation_forms(text));
}

}  // namespace libfendrel::pdf
