#pragma once
// Word list numbering: the per-list level counters that turn a paragraph's
// list level into its number text ("1.2. ", "iii. ", a bullet) the way Word
// counts them, with restart limits, legal numbering and list overrides.

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace libfendrel::doc {

class Word97Document;
struct Paragraph;
struct ListLevelDef;

// One list level's definition.
struct LevelTuple {
    std::int32_t start = 0;
    std::u16string text;              // literal characters with %N placeholders (1-based levels)
    std::string format;               // "decimal", "lowerRoman", "bullet", ...
    std::int32_t restart_limit = -1;  // -1 none, 0 never restarts, R restarts below level R
    bool legal = false;
};

using Overrides = std::optional<std::vector<LevelTuple>>;

// The counters of one list across the paragraphs of a document.
class ParagraphLevelCounter {
public:
    explicit ParagraphLevelCounter(std::vector<LevelTuple> levels) : levels_(std::move(levels)) {}

    // Advances level `level` and returns its number text; throws
    // std::out_of_range for a negative level (a damaged file).
    std::u16string increment_level(int level, const Overrides& overrides);

private:
    void reset_after(int level, const Overrides& overrides);
    std::int32_t start(int level, const Overrides& overrides) const;
    std::string num_format(int level, bool legal, const Overrides& overrides) const;
    std::int32_t count(int level) const;
    std::u16string format(int level, const Overrides& overrides) const;
    std::u16string format_num(int level, bool legal, const Overrides& overrides) const;

    std::vector<LevelTuple> levels_;
    std::vector<std::int32_t> counts_;
    int previous_ = -1;
};

// Number formats shared by both Word formats.
std::u16string format_count(const std::string& format, std::int32_t count);

// Word 97 placeholders: characters whose code is the level number, at the
// 1-based positions listed; rewritten as "%N".
std::u16string convert_number_text(const std::u16string& text, const std::uint8_t (&positions)[9]);
LevelTuple build_tuple(const ListLevelDef& level);

// Refusal of a paragraph that is not in a list.
class NotAListParagraph : public std::invalid_argument {
public:
    NotAListParagraph() : std::invalid_argument("Can only process list paragraphs") {}
};

// Numbers the list paragraphs of one .doc document, called once per
// paragraph in document order. Counters and override definitions are keyed
// by the list identifier, so every paragraph of a list shares one counter.
class ListManager {
public:
    explicit ListManager(const Word97Document& doc) : doc_(doc) {}

    // Throws NotAListParagraph for a paragraph outside lists.
    std::u16string formatted_number(const Paragraph& paragraph);

private:
    const Word97Document& doc_;
    std::map<std::int32_t, ParagraphLevelCounter> counters_;
    std::map<std::int32_t, Overrides> overrides_;
};

}  // namespace libfendrel::doc
