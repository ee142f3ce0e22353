#include "pdf/line_order.hpp"

#include <algorithm>
#include <memory>
#include <numeric>
#include <string>
#include <utility>

#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace libfendrel::pdf {
namespace {

// What a word is to the bidirectional algorithm: the direction of its first
// strong letter, else a number, else neutral.
enum class WordClass { left, right, european_number, arabic_number, neutral };

// The bidirectional classes of a UTF-8 text's characters, in order.
std::vector<UCharDirection> directions(std::string_view text) {
    std::vector<UCharDirection> out;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        if (c >= 0) out.push_back(u_charDirection(c));
    }
    return out;
}

bool is_right_to_left(UCharDirection d) { return d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC; }

WordClass class_of(std::string_view word) {
    bool european = false, arabic = false;
    for (const auto d : directions(word)) {
        if (d == U_LEFT_TO_RIGHT) return WordClass::left;
        if (is_right_to_left(d)) return WordClass::right;
        european = european || d == U_EUROPEAN_NUMBER;
        arabic = arabic || d == U_ARABIC_NUMBER;
    }
    return european ? WordClass::european_number : arabic ? WordClass::arabic_number : WordClass::neutral;
}

// One character of the word's class: the line's words become a short text the
// algorithm orders as it would order the words.
UChar stand_in(WordClass c) {
    switch (c) {
        case WordClass::left: return u'a';
        case WordClass::right: return u'\u05D0';
        case WordClass::european_number: return u'1';
        case WordClass::arabic_number: return u'\u0661';
        case WordClass::neutral: return u'!';
    }
    return u'!';
}

struct BidiCloser {
    void operator()(UBiDi* b) const { ubidi_close(b); }
};

// The indexes of `words` in reading order, and whether all their letters run
// right to left.
std::pair<std::vector<std::size_t>, bool> reading_order(const std::vector<std::string_view>& words,
                                                        Direction paragraph) {
    std::vector<std::size_t> order(words.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::u16string stand_ins;
    bool left = false, right = false;
    for (const auto word : words) {
        const WordClass c = class_of(word);
        left = left || c == WordClass::left;
        right = right || c == WordClass::right;
        if (!stand_ins.empty()) stand_ins += u' ';
        stand_ins += stand_in(c);
    }
    if (!right || words.size() < 2) return {order, right && !left};
    const Direction direction = left ? paragraph : Direction::right_to_left;
    // The words stand on the page in the order the algorithm shows a line;
    // where runs are simply turned around, showing that order again gives
    // the order they were written in.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UBiDi, BidiCloser> bidi(ubidi_open());
    if (!bidi) return {order, !left};
    const UBiDiLevel level = direction == Direction::right_to_left ? 1 : 0;
    ubidi_setPara(bidi.get(), stand_ins.data(), static_cast<int32_t>(stand_ins.size()), level, nullptr, &status);
    std::vector<int32_t> map(stand_ins.size());
    if (U_SUCCESS(status)) ubidi_getVisualMap(bidi.get(), map.data(), &status);
    if (U_FAILURE(status)) return {order, !left};
    order.clear();
    for (const int32_t index : map) {
        if (index >= 0 && index % 2 == 0) order.push_back(static_cast<std::size_t>(index / 2));
    }
    return {order, !left};
}

bool ends_a_sentence(char c) { return c == '.' || c == ',' || c == ':' || c == ';' || c == '!' || c == '?'; }

// How many bytes of sentence punctuation `word` starts with, when a
// right-to-left letter follows them.
std::size_t leading_punctuation(std::string_view word) {
    std::size_t n = 0;
    while (n < word.size() && ends_a_sentence(word[n])) ++n;
    const auto rest = directions(word.substr(n));
    return n > 0 && !rest.empty() && is_right_to_left(rest.front()) ? n : 0;
}

// Whether `word` ends with a right-to-left letter (and its marks) or a digit.
bool ends_with_letter_or_digit(std::string_view word) {
    const auto d = directions(word);
    const auto last = std::find_if(d.rbegin(), d.rend(), [](UCharDirection c) { return c != U_DIR_NON_SPACING_MARK; });
    return last != d.rend() && (is_right_to_left(*last) || *last == U_EUROPEAN_NUMBER || *last == U_ARABIC_NUMBER);
}

}  // namespace

std::string line_text(const std::vector<std::string_view>& words, Direction paragraph) {
    const auto [order, right_to_left] = reading_order(words, paragraph);
    std::vector<std::string_view> read;
    std::vector<std::string_view> moved(order.size());  // punctuation read after each word
    for (const std::size_t k : order) read.push_back(words[k]);
    // Right-to-left words set in a left-to-right paragraph (the Hebrew of a plain
    // text file) end with their sentence's period at their right end, where it
    // joins the first of them read: it goes back after the last one. A line of such
    // words alone is one run; in a line of both, each run of words that are not
    // Latin is.
    const bool runs = !right_to_left && paragraph == Direction::left_to_right;
    for (std::size_t first = 0, end = 0; (right_to_left || runs) && first < read.size(); first = end) {
        end = first + 1;
        if (right_to_left) {
            end = read.size();
        } else {
            if (class_of(read[first]) != WordClass::right) continue;
            while (end < read.size() && class_of(read[end]) != WordClass::left) ++end;
        }
        if ((right_to_left && end - first < 2) || !ends_with_letter_or_digit(read[end - 1])) continue;
        if (const std::size_t n = leading_punctuation(read[first]); n > 0) {
            moved[end - 1] = read[first].substr(0, n);
            read[first].remove_prefix(n);
        }
    }
    std::string text;
    for (std::size_t k = 0; k < read.size(); ++k) text.append(k ? " " : "").append(read[k]).append(moved[k]);
    return text;
}

std::optional<Direction> main_direction(const std::vector<std::string_view>& texts) {
    std::size_t left = 0, right = 0;
    for (const auto text : texts) {
        const WordClass c = class_of(text);
        left += c == WordClass::left;
        right += c == WordClass::right;
    }
    if (left == 0 && right == 0) return std::nullopt;
    return right > left ? Direction::right_to_left : Direction::left_to_right;
}

bool may_read_right_to_left(const std::vector<std::string_view>& words) {
    // Every character from the Hebrew block up starts with a byte of 0xD6 or more.
    for (const auto word : words) {
        for (const char byte : word) {
            if (static_cast<unsigned char>(byte) >= 0xD6) return true;
        }
    }
    return false;
}

}  // namespace libfendrel::pdf
