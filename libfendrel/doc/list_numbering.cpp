/*
 * Works out the number printed in front of a list paragraph. ListManager follows the paragraph's
 * ilfo to a list and keeps one counter for each lsid; increment_level advances that counter and
 * fills in the level's text template. The templates, such as "%1.%2.", are made by build_tuple
 * when a list is first met. Since a call changes the counts, formatted_number must be called once
 * for each list paragraph, in document order.
 */
#include "doc/list_numbering.hpp"

#include <limits>

#include "doc/word97_document.hpp"

namespace libfendrel::doc {
namespace {

// Entry n - 1 holds the numeral for n; the upper bound of 14 in format_count must match the length
// of this table.
const char16_t* const kChineseNumerals[] = {u"一", u"二", u"三", u"四",   u"五",   u"六",   u"七",
                                            u"八", u"九", u"十", u"十一", u"十二", u"十三", u"十四"};

std::u16string ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::u16string letters(std::int32_t count, char base) {
    if (count < 1) return {};
    std::u16string out;
    std::int64_t n = count;
    while (n > 0) {
        // Taking one off first makes the digits run from 1 to 26 with no zero: 26 is "z", 27 is
        // "aa". For 28, n becomes 27, which gives "b" and leaves 1, which gives "a", so the result
        // is "ab".
        --n;
        out.insert(out.begin(), static_cast<char16_t>(base + n % 26));
        n /= 26;
    }
    return out;
}

std::u16string roman(std::int32_t count, bool upper) {
    if (count < 1) return {};
    // The values must stay in falling order with pairs such as "cm" between them, since the loop
    // takes the largest that fits: 1994 goes 1000, 900, 90, 4 and gives "mcmxciv".
    static const std::pair<int, const char*> kTable[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"},
                                                         {90, "xc"},  {50, "l"},   {40, "xl"}, {10, "x"},   {9, "ix"},
                                                         {5, "v"},    {4, "iv"},   {1, "i"}};
    std::u16string out;
    std::int32_t n = count;
    for (const auto& [value, digits] : kTable) {
        while (n >= value) {
            for (const char* d = digits; *d; ++d) out.push_back(static_cast<char16_t>(upper ? *d - 32 : *d));
            n -= value;
        }
    }
    return out;
}

// The words returned here are the ones format_count and format compare against, so a changed
// spelling would fall through to plain digits.
std::string format_name(std::uint8_t nfc) {
    switch (nfc) {
        case 0: return "decimal";
        case 1: return "upperRoman";
        case 2: return "lowerRoman";
        case 3: return "upperLetter";
        case 4: return "lowerLetter";
        case 5: return "ordinal";
        case 22: return "decimalZero";
        case 23: return "bullet";
        case 47:
        case 255: return "none";
        default: return "decimal";
    }
}

}  // namespace

std::u16string format_count(const std::string& format, std::int32_t count) {
    const std::u16string digits = ascii(std::to_string(count));
    if (format == "lowerLetter") return letters(count, 'a');
    if (format == "upperLetter") return letters(count, 'A');
    if (format == "lowerRoman") return roman(count, false);
    if (format == "upperRoman") return roman(count, true);
    if (format == "ordinal") {
        const char16_t last = digits.back();
        const char* suffix = last == u'1' ? "st" : last == u'2' ? "nd" : last == u'3' ? "rd" : "th";
        return digits + ascii(suffix);
    }
    if (format == "decimalZero") return u"0" + digits;
    if (format == "bullet" || format == "none") return {};
    if (format == "chineseCounting" || format == "chineseCountingThousand" || format == "japaneseCounting") {
        if (count >= 1 && count <= 14) return kChineseNumerals[count - 1];
        return {};
    }
    return digits;
}

std::u16string ParagraphLevelCounter::increment_level(int level, const Overrides& overrides) {
    if (level < 0) throw std::out_of_range("list level " + std::to_string(level) + " out of range");
    // On a jump over levels, the ones between that have no count get their start value. With all
    // starts at 1, counts of [2] and a step from level 0 to level 2 give [2, 1, 1], so a template
    // naming all three prints 2, 1 and 1.
    if (level > previous_ + 1) {
        for (int j = previous_ + 1; j < level; ++j) {
            const auto uj = static_cast<std::size_t>(j);
            if (uj == counts_.size()) {
                counts_.push_back(start(j, overrides));
            } else if (uj < counts_.size() && counts_[uj] == -1) {
                counts_[uj] = start(j, overrides);
            }
        }
    }
    const auto ul = static_cast<std::size_t>(level);
    if (ul < counts_.size()) {
        reset_after(level, overrides);
        // A count of -1 marks a level that has not begun or was reset, so it takes the start value
        // instead of going up. The addition is unsigned because signed overflow is undefined.
        counts_[ul] = counts_[ul] == -1 ? start(level, overrides)
                                        : static_cast<std::int32_t>(static_cast<std::uint32_t>(counts_[ul]) + 1u);
    } else {
        while (counts_.size() < ul) counts_.push_back(-1);
        // The padding with -1 puts this new entry at the index equal to its level.
        counts_.push_back(start(level, overrides));
    }
    previous_ = level;
    return format(level, overrides);
}

void ParagraphLevelCounter::reset_after(int level, const Overrides& overrides) {
    for (std::size_t i = static_cast<std::size_t>(level) + 1; i < counts_.size(); ++i) {
        if (counts_[i] == -1 || counts_[i] == -2) continue;
        if (i < levels_.size()) {
            std::int32_t limit = levels_[i].restart_limit;
            if (overrides && i < overrides->size() && (*overrides)[i].restart_limit >= 0) {
                limit = (*overrides)[i].restart_limit;
            }
            // A limit of 0 keeps this level counting, and the return leaves all deeper levels
            // untouched as well.
            if (limit == 0) return;
            // -1 resets the level after any shallower item; otherwise only items above the limit
            // do. With limit 1 at index 2, an item of level 0 resets the count and one of level 1
            // does not.
            if (limit == -1 || level < limit) counts_[i] = -1;
        } else {
            counts_[i] = -1;
        }
    }
}

std::int32_t ParagraphLevelCounter::start(int level, const Overrides& overrides) const {
    if (level < 0 || static_cast<std::size_t>(level) >= levels_.size()) return 1;
    const auto ul = static_cast<std::size_t>(level);
    // A negative start in the override means it sets none, and the list's own value applies.
    if (overrides && ul < overrides->size() && (*overrides)[ul].start >= 0) return (*overrides)[ul].start;
    return levels_[ul].start;
}

std::string ParagraphLevelCounter::num_format(int level, bool legal, const Overrides& overrides) const {
    // Legal numbering turns every level of the text to digits: a parent shown as "II" on its own
    // appears as "2" in "2.1".
    if (level < 0 || static_cast<std::size_t>(level) >= levels_.size() || legal) return "decimal";
    const auto ul = static_cast<std::size_t>(level);
    if (overrides && ul < overrides->size()) return (*overrides)[ul].format;
    return levels_[ul].format;
}

std::int32_t ParagraphLevelCounter::count(int level) const {
    if (level < 0 || static_cast<std::size_t>(level) >= counts_.size()) return 1;
    return counts_[static_cast<std::size_t>(level)];
}

std::u16string ParagraphLevelCounter::format(int level, const Overrides& overrides) const {
    if (level < 0 || static_cast<std::size_t>(level) >= levels_.size()) return {};
    const auto ul = static_cast<std::size_t>(level);
    // An override replaces the text and legal flag of the list's level as a whole, without mixing
    // the two.
    const LevelTuple& own = (overrides && ul < overrides->size()) ? (*overrides)[ul] : levels_[ul];
    const bool legal = own.legal;
    if (num_format(level, legal, overrides) == "bullet") return u"\u00B7 ";
    const std::u16string& text = own.text;
    std::u16string out;
    std::size_t i = 0;
    while (i < text.size()) {
        // A percent sign without a digit after it is ordinary text. With counts 2 and 3 in
        // decimal, "%1.%2." becomes "2.3. ".
        if (text[i] == u'%' && i + 1 < text.size() && text[i + 1] >= u'0' && text[i + 1] <= u'9') {
            std::size_t j = i + 1;
            std::int64_t n = 0;
            bool fits = true;
            while (j < text.size() && text[j] >= u'0' && text[j] <= u'9') {
                n = n * 10 + (text[j] - u'0');
                if (n > std::numeric_limits<std::int32_t>::max()) {
                    // The remaining digits are still consumed, so none leak into the output. The
                    // number then counts as -1, which names no level and prints "1".
                    fits = false;
                    n = 0;
                }
                ++j;
            }
            const std::int64_t number = fits ? n : -1;
            // Placeholders count levels from one and the counters from zero, so "%1" reads level
            // 0.
            out += format_num(static_cast<int>(number - 1), legal, overrides);
            i = j;
        } else {
            out.push_back(text[i]);
            ++i;
        }
    }
    if (!out.empty()) out.push_back(u' ');
    return out;
}

std::u16string ParagraphLevelCounter::format_num(int level, bool legal, const Overrides& overrides) const {
    std::int32_t c = count(level);
    // A level named by the template may have been reset to -1, and it shows as 1 then.
    if (c < 0) c = 1;
    return format_count(num_format(level, legal, overrides), c);
}

std::u16string convert_number_text(const std::u16string& text, const std::uint8_t (&positions)[9]) {
    // The bytes are read as signed, so values from 0x80 up turn negative and are refused by the
    // checks below.
    auto pos = [&](int i) { return static_cast<int>(static_cast<std::int8_t>(positions[i])); };
    const int len = static_cast<int>(text.size());
    if (pos(0) <= 0 || pos(0) > len) return text;
    std::u16string out = text.substr(0, static_cast<std::size_t>(pos(0) - 1));
    auto placeholder = [&](int p) {
        // The character at a placeholder position is not text: its code is the level counted from
        // zero, so code 0 becomes "%1".
        out += u"%" + ascii(std::to_string(static_cast<int>(text[static_cast<std::size_t>(p - 1)]) + 1));
    };
    placeholder(pos(0));
    int previous = pos(0);
    for (int i = 1; i < 9; ++i) {
        const int p = pos(i);
        // Positions count from one and must rise. This check ends the scan at the first that does
        // not, which also keeps the substr length below from going negative. For codes 0, ".", 1,
        // "." with positions 1 and 3 the result is "%1.%2.".
        if (p == 0 || p <= previous || p > len) break;
        out += text.substr(static_cast<std::size_t>(previous), static_cast<std::size_t>(p - 1 - previous));
        placeholder(p);
        previous = p;
    }
    out += text.substr(static_cast<std::size_t>(previous));
    return out;
}

LevelTuple build_tuple(const ListLevelDef& level) {
    LevelTuple t;
    t.start = level.start_at;
    // Without the no_restart flag the limit becomes -1, which reset_after takes as a restart after
    // any shallower level.
    t.restart_limit = level.no_restart() ? level.restart_limit : -1;
    t.legal = level.legal();
    t.text = convert_number_text(level.number_text, level.placeholders);
    t.format = format_name(level.nfc);
    return t;
}

std::u16string ListManager::formatted_number(const Paragraph& paragraph) {
    const std::int32_t ilfo = paragraph.pap.ilfo;
    // These two values mean the paragraph is in no list. The exception lets the caller tell that
    // from a list whose definition cannot be found, which gives an empty text.
    if (ilfo == 0 || ilfo == 0xF801) throw NotAListParagraph();
    const ListOverride* lfo = doc_.list_override(ilfo);
    if (!lfo) return {};
    const std::int32_t lsid = lfo->lsid;

    // Keyed by lsid and not by ilfo, so paragraphs that reach the same list through different
    // overrides go on with one count.
    auto counter = counters_.find(lsid);
    if (counter == counters_.end()) {
        const ListDef* list = doc_.list(lsid);
        if (!list) return {};
        std::vector<LevelTuple> tuples;
        for (const ListLevelDef& l : list->levels) tuples.push_back(build_tuple(l));
        counter = counters_.emplace(lsid, ParagraphLevelCounter(std::move(tuples))).first;
    }
    Overrides& ov = overrides_[lsid];
    // Filled at most once for each lsid; afterwards the stored levels apply to all later
    // paragraphs of that list.
    if (!ov && !lfo->levels.empty() && lfo->levels[0].level) {
        const ListDef* list = doc_.list(lsid);
        const std::size_t n = list ? list->levels.size() : 0;
        ov = std::vector<LevelTuple>(n, build_tuple(*lfo->levels[0].level));
    }
    return counter->second.increment_level(paragraph.pap.ilvl, ov);
}

}  // namespace libfendrel::doc
