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

// The order `stand_ins` (one character a piece, visual order) are read in when
// the line was set in `direction`: where runs are simply turned around, showing
// that order again gives the order they were written in. Nothing when the
// algorithm fails.
std::optional<std::vector<int32_t>> shown_order(const std::u16string& stand_ins, Direction direction) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UBiDi, BidiCloser> bidi(ubidi_open());
    if (!bidi) return std::nullopt;
    const UBiDiLevel level = direction == Direction::right_to_left ? 1 : 0;
    ubidi_setPara(bidi.get(), stand_ins.data(), static_cast<int32_t>(stand_ins.size()), level, nullptr, &status);
    std::vector<int32_t> map(stand_ins.size());
    if (U_SUCCESS(status)) ubidi_getVisualMap(bidi.get(), map.data(), &status);
    if (U_FAILURE(status)) return std::nullopt;
    return map;
}

// The indexes of a line's words in reading order, for a line whose letters
// all run right to left.
std::vector<std::size_t> right_to_left_order(const std::vector<std::string_view>& words) {
    std::vector<std::size_t> order(words.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::u16string stand_ins;
    for (const auto word : words) {
        if (!stand_ins.empty()) stand_ins += u' ';
        stand_ins += stand_in(class_of(word));
    }
    const auto map = shown_order(stand_ins, Direction::right_to_left);
    if (!map) return order;
    order.clear();
    for (const int32_t index : *map) {
        if (index >= 0 && index % 2 == 0) order.push_back(static_cast<std::size_t>(index / 2));
    }
    return order;
}

bool ends_a_sentence(char c) { return c == '.' || c == ',' || c == ':' || c == ';' || c == '!' || c == '?'; }

// A piece of a line as it stands on the page: a word, or the sentence
// punctuation a word with letters starts with, which the algorithm places by its
// neighbours and not by the word it touches (what a word ends with is its own:
// a producer sets an abbreviation's period inside its run).
struct Piece {
    std::string_view text;
    WordClass type;
    std::size_t word;
    bool punctuation;
};

// The pieces of a line's words, left to right on the page. A word with a
// right-to-left letter holds its glyphs turned around, so what it starts with
// stands at its right end.
std::vector<Piece> pieces_of(const std::vector<std::string_view>& words) {
    std::vector<Piece> out;
    for (std::size_t k = 0; k < words.size(); ++k) {
        const std::string_view word = words[k];
        const WordClass type = class_of(word);
        if (type != WordClass::left && type != WordClass::right) {
            out.push_back({word, type, k, false});
            continue;
        }
        std::size_t lead = 0;
        while (lead < word.size() && ends_a_sentence(word[lead])) ++lead;
        const Piece punctuation{word.substr(0, lead), WordClass::neutral, k, true};
        const Piece letters{word.substr(lead), type, k, false};
        if (lead > 0 && type == WordClass::left) out.push_back(punctuation);
        out.push_back(letters);
        if (lead > 0 && type == WordClass::right) out.push_back(punctuation);
    }
    return out;
}

bool strong(WordClass c) { return c == WordClass::left || c == WordClass::right; }
bool number(WordClass c) { return c == WordClass::european_number || c == WordClass::arabic_number; }

// The direction of the first letter read, when the line was set in `direction`:
// the written text starts at the line's left end when it was set left to right,
// at its right end when set right to left.
std::optional<Direction> first_read(const std::vector<Piece>& pieces, Direction direction) {
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const Piece& p = pieces[direction == Direction::left_to_right ? k : pieces.size() - 1 - k];
        if (p.type == WordClass::right) return Direction::right_to_left;
        if (p.type == WordClass::left) return Direction::left_to_right;
    }
    return std::nullopt;
}

// A line of both directions read as the bidirectional algorithm shows it in
// `direction`. A right-to-left sentence set in a left-to-right line (a plain text
// file's line) shows a number that ends one of its right-to-left runs left of
// it, where a number after a Latin word also stands: in such a sentence, one
// between a Latin word and a right-to-left one is read with the latter.
std::string mixed_line_text(const std::vector<std::string_view>& words, Direction direction) {
    auto pieces = pieces_of(words);
    if (direction == Direction::left_to_right && first_read(pieces, direction) == Direction::right_to_left) {
        WordClass before = WordClass::neutral;  // the last letter's direction left of the piece
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            if (strong(pieces[k].type)) before = pieces[k].type;
            if (!number(pieces[k].type) || before != WordClass::left) continue;
            std::size_t next = k + 1;
            while (next < pieces.size() && !strong(pieces[next].type)) ++next;
            if (next < pieces.size() && pieces[next].type == WordClass::right) pieces[k].type = WordClass::right;
        }
    }
    std::u16string stand_ins;
    std::vector<std::size_t> piece_at;  // the piece each stand-in is
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        if (k > 0 && pieces[k].word != pieces[k - 1].word) {
            stand_ins += u' ';
            piece_at.push_back(pieces.size());
        }
        stand_ins += stand_in(pieces[k].type);
        piece_at.push_back(k);
    }
    std::string text;
    const auto map = shown_order(stand_ins, direction);
    if (!map) {
        for (std::size_t k = 0; k < words.size(); ++k) text.append(k ? " " : "").append(words[k]);
        return text;
    }
    std::vector<std::size_t> read;
    for (const int32_t index : *map) {
        if (index >= 0 && piece_at[static_cast<std::size_t>(index)] < pieces.size())
            read.push_back(piece_at[static_cast<std::size_t>(index)]);
    }
    // Sentence punctuation read before its own word stays its prefix; else it
    // closes the piece read before it.
    for (std::size_t k = 0; k < read.size(); ++k) {
        const Piece& piece = pieces[read[k]];
        const bool prefix = k + 1 < read.size() && pieces[read[k + 1]].word == piece.word;
        const bool joined = k > 0 && (piece.punctuation ? !prefix : pieces[read[k - 1]].punctuation &&
                                                                         pieces[read[k - 1]].word == piece.word);
        if (k > 0 && !joined) text += ' ';
        text.append(piece.text);
    }
    return text;
}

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
    bool left = false, right = false;
    for (const auto word : words) {
        const WordClass c = class_of(word);
        left = left || c == WordClass::left;
        right = right || c == WordClass::right;
    }
    if (left && right) return mixed_line_text(words, paragraph);
    std::vector<std::string_view> read = words;
    std::vector<std::string_view> moved(words.size());  // punctuation read after each word
    // Right-to-left words end with their sentence's period at the line's left end,
    // where it joins the first of them read: it goes back after the last one.
    if (right && words.size() > 1) {
        read.clear();
        for (const std::size_t k : right_to_left_order(words)) read.push_back(words[k]);
        if (read.size() > 1 && ends_with_letter_or_digit(read.back())) {
            if (const std::size_t n = leading_punctuation(read.front()); n > 0) {
                moved.back() = read.front().substr(0, n);
                read.front().remove_prefix(n);
            }
        }
    }
    std::string text;
    for (std::size_t k = 0; k < read.size(); ++k) text.append(k ? " " : "").append(read[k]).append(moved[k]);
    return text;
}

Direction set_direction(const std::vector<std::string_view>& words, Direction page) {
    const auto pieces = pieces_of(words);
    // Nor does a sentence start with its closing punctuation.
    const auto starts_so = [&](Direction d) {
        const Piece& start = d == Direction::left_to_right ? pieces.front() : pieces.back();
        return !start.punctuation && first_read(pieces, d) == d;
    };
    const bool left_to_right = starts_so(Direction::left_to_right);
    const bool right_to_left = starts_so(Direction::right_to_left);
    if (left_to_right == right_to_left) return page;
    const Direction first = right_to_left ? Direction::right_to_left : Direction::left_to_right;
    // A line mostly of the other direction, on a page of that direction, is a
    // sentence of the page that quotes a word of the other at either end.
    std::size_t left = 0, right = 0;
    for (const auto& p : pieces) {
        left += p.type == WordClass::left;
        right += p.type == WordClass::right;
    }
    const bool mostly_page = page == Direction::right_to_left ? right > left : left > right;
    return page != first && mostly_page ? page : first;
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
    return std::any_of(words.begin(), words.end(), [](std::string_view word) { return may_read_right_to_left(word); });
}

bool may_read_right_to_left(std::string_view word) {
    // Every character from the Hebrew block up starts with a byte of 0xD6 or more.
    return std::any_of(word.begin(), word.end(), [](char byte) { return static_cast<unsigned char>(byte) >= 0xD6; });
}

}  // namespace libfendrel::pdf
