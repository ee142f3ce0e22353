/*
 * Finds the number a paragraph opens with ("3.1", "(2)", "第三条") and where it ends, or decides that
 * the paragraph has none. get_serial_number_from_paragraph_new brings the text to half width,
 * takes a candidate from the shared serial pattern, and passes it through a chain of refusals that
 * look at the candidate, the text after it and the serials found before. What survives goes
 * through normalise, which strips decoration and writes section numbers in Chinese numerals. The
 * order matters: the end offset is fixed before normalise rewrites the candidate, and several
 * refusals rely on trailing digits having been cut already.
 */
#include "lexavo/stages/serial_number.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "fixed_pattern.hpp"
#include "lexavo/stages/patterns.hpp"
#include "utils/utf8.hpp"

namespace lexavo::stages {
namespace {

using utils::regex::Regex;

// Each pattern is read through a call, as in LEFT_PAREN_RE(). Those with ^ or $ test how a text
// opens or ends and the rest search anywhere in it, so an anchor added or dropped changes which
// paragraphs keep their serial.
LEXAVO_FIXED_PATTERN(LEFT_PAREN_RE, R"(^[\(（])")
LEXAVO_FIXED_PATTERN(RIGHT_PAREN_RE, R"([）\)])")
LEXAVO_FIXED_PATTERN(CONTROL_CHAR_RE, "(\x05|\x06|\x07)")
LEXAVO_FIXED_PATTERN(CHINESE_NUM_BRACKET_RE, R"(([一二三四五六七八九十百零]+)[】:：、\.．])")
LEXAVO_FIXED_PATTERN(SECTION_NUM_RE, R"(【?(第[一二三四五六七八九十百零\d]+[条章节])[】:：、\.．]?)")
LEXAVO_FIXED_PATTERN(SECTION_DIGIT_RE, R"((第)(\d+)([条章节]))")
LEXAVO_FIXED_PATTERN(DIGIT_RE, R"(\d+)")
LEXAVO_FIXED_PATTERN(CHINESE_DIGIT_RE, R"([一二三四五六七八九十百零])")
LEXAVO_FIXED_PATTERN(CHINESE_DIGIT_PLUS_RE, R"([一二三四五六七八九十百零]+)")
LEXAVO_FIXED_PATTERN(ARABIC_DIGIT_RE, R"([0-9]+)")
LEXAVO_FIXED_PATTERN(ZERO_PREFIX_RE, R"(^0+)")
LEXAVO_FIXED_PATTERN(NUM_SUFFIX_RE, R"((\d+)\s*$)")
LEXAVO_FIXED_PATTERN(NUM_SPACE_RE, R"(\d+\.?\s+(\d+\.?$))")
LEXAVO_FIXED_PATTERN(DIGIT_PREFIX_RE, R"(^\d+)")
LEXAVO_FIXED_PATTERN(
    CHS_OR_DIGIT_RE,
    R"([0-9\u2E80-\u2EFF\u2F00-\u2FDF\u31C0-\u31EF\u3200-\u32FF\u3300-\u33FF\u3400-\u4DBF\u4DC0-\u4DFF\u4E00-\u9FBF\uF900-\uFAFF\uFE30-\uFE4F]+)")
LEXAVO_FIXED_PATTERN(
    CHS_ONLY_RE,
    R"([\u2E80-\u2EFF\u2F00-\u2FDF\u31C0-\u31EF\u3200-\u32FF\u3300-\u33FF\u3400-\u4DBF\u4DC0-\u4DFF\u4E00-\u9FBF\uF900-\uFAFF\uFE30-\uFE4F]+)")
LEXAVO_FIXED_PATTERN(RE_MAT3, R"((\d[\-\d\.、]*[\.、])\d{4,})")
LEXAVO_FIXED_PATTERN(SERIAL_FILTER, R"(^(▲)+|^注[:：])")
LEXAVO_FIXED_PATTERN(COMMA_NUMBER, R"(^\d+([,.]\d{3})+|^[\[(（]\d+[)）\]],)")
LEXAVO_FIXED_PATTERN(CH_NUMBER, R"([一二三四五六七八九十零百]+)")
LEXAVO_FIXED_PATTERN(STBL, R"(^al|^as|^[12]\d{3}[a-zA-Z]?|ume|ing|Inc|nov|ity)")
LEXAVO_FIXED_PATTERN(WHOLE_TEXT_SERIAL_RE, R"(第.{1,3}[条章节]|\d[.、]|\d\\.[\d.]{0,2}\d)")
LEXAVO_FIXED_PATTERN(REST_ABBREVIATION_RE, R"([a-zA-Z\d]{3,6}\.\|^\(\d+\)|^[,.?。;；]|^[A-Za-z]\.)")
LEXAVO_FIXED_PATTERN(OPEN_BRACKET_RE, R"([\(（【\[])")
LEXAVO_FIXED_PATTERN(CLOSE_BRACKET_RE, R"([】）)\]])")
LEXAVO_FIXED_PATTERN(REST_NUMBER_RE, R"(^\d{2,4}\s?-\s?\d{2,4}|^\d{2,7}\.$)")
LEXAVO_FIXED_PATTERN(SERIAL_DELIMITER_RE, R"([\\s、.])")
LEXAVO_FIXED_PATTERN(LATIN_RUN_RE, R"([a-zA-Z]{3})")
LEXAVO_FIXED_PATTERN(ROMAN_SERIAL_RE, R"([\(（【\[]?[ivxIVXⅠⅢⅡⅣⅤⅥ]+\s?|^Section)")
LEXAVO_FIXED_PATTERN(LONG_NUMBER_RE, R"(\d{5,})")
LEXAVO_FIXED_PATTERN(SERIAL_TAIL_RE, R"([\\s、.)]$)")
LEXAVO_FIXED_PATTERN(SERIAL_END_RE, R"([\\s、.]$)")
LEXAVO_FIXED_PATTERN(TWO_DIGITS_RE, R"(^\d{2})")
LEXAVO_FIXED_PATTERN(DIGITS_BEFORE_CHINESE_PATTERN, R"(([\d\.]+)[第条章节一二三四五六七八九十百零])")
LEXAVO_FIXED_PATTERN(FLOAT_TEXT, R"(^[+-]?(?:(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?|(?i:inf|infinity|nan))$)")

const std::vector<Regex>& serial_exceptions() {
  // Compiled on the first call and shared by later ones; the initialisation of a local static is
  // thread-safe in C++.
  static const std::vector<Regex> patterns = [] {
    std::vector<Regex> out;
    for (std::string_view p : {"^Xiangtan", "^47.8倍", "^78.9万", "^10program", R"(^\[61\]中,)"})
      out.push_back(Regex::fixed(p));
    return out;
  }();
  return patterns;
}

// Right after a bare number these make it a quantity or a date ("30%", "5年"). Entries are compared
// with the result of first_char, so each must be exactly one character.
constexpr std::array<std::string_view, 27> kUnitMarks = {"%",  "/",  "-",  "°",  "℃",  "℉",  "。", "，", "度",
                                                         "件", "类", "个", "次", "辆", "条", "位", "只", "支",
                                                         "元", "篇", "份", "万", "亿", "年", "月", "日", "号"};
constexpr std::array<std::string_view, 4> kCheckMarks = {"√", "□", "■", "☐"};
constexpr std::array<std::string_view, 12> kChineseNumerals = {"一", "二", "三", "四", "五", "六",
                                                               "七", "八", "九", "十", "百", "零"};

std::string_view trim(std::string_view s) { return utils::utf8::trim(s); }

// The first character of a text (a whole UTF-8 sequence), empty for an empty text.
std::string_view first_char(std::string_view s) {
  if (s.empty()) return s;
  std::size_t n = 1;
  while (n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) ++n;
  return s.substr(0, n);
}

// Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte, so "第三" gives the three
// bytes of "三" and not a fragment that could match no entry of a set.
std::string_view last_char(std::string_view s) {
  if (s.empty()) return s;
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return s.substr(i);
}

template <std::size_t N>
bool one_of(std::string_view c, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), c) != set.end();
}

std::string replace_first(std::string s, std::string_view from, std::string_view to) {
  auto at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// The search resumes after the inserted text, so replacing "]" with "] " ends. It also means one
// pass turns "零零零" into "零零", not "零". `from` must not be empty, or the loop would never finish.
std::string replace_every(std::string s, std::string_view from, std::string_view to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// With ARABIC_DIGIT_RE and a space, "3.2" gives "3 2"; a text without a match gives an empty
// string.
std::string join_matches(const Regex& re, std::string_view text, std::string_view separator) {
  std::string out;
  bool first = true;
  for (const auto& m : re.find_all(text)) {
    if (!first) out += separator;
    out += *m.group(0);
    first = false;
  }
  return out;
}

std::string strip_end_repeats(std::string s, std::string_view piece) {
  // An empty piece would match at the end forever.
  if (piece.empty()) return s;
  while (s.size() >= piece.size() && std::string_view(s).substr(s.size() - piece.size()) == piece)
    s.erase(s.size() - piece.size());
  return std::string(trim(s));
}

bool reads_as_large_number(std::string_view s) {
  // strtod stops quietly at the first character it cannot read, so the whole text has to look like
  // a float first: "1200" counts as large, "999" and "3.1.2" do not.
  if (!FLOAT_TEXT().is_match(s)) return false;
  std::string lower(s);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower.find("nan") != std::string::npos) return false;
  if (lower.find("inf") != std::string::npos) return lower.front() != '-';
  return std::strtod(lower.c_str(), nullptr) >= 1000.0;
}

std::string normalise(std::string s) {
  // Repeats until a whole pass removes nothing, so mixed marks in any order ("□√3") all go.
  for (bool stripped = true; stripped;) {
    stripped = false;
    for (auto mark : kCheckMarks)
      if (s.rfind(mark, 0) == 0) {
        s.erase(0, mark.size());
        stripped = true;
      }
  }
  // Only an unclosed bracket is dropped: "(3" becomes "3", while "(3)" stays whole.
  if (LEFT_PAREN_RE().is_match(s) && !RIGHT_PAREN_RE().is_match(s)) {
    for (bool stripped = true; stripped;) {
      stripped = false;
      for (std::string_view p : {std::string_view("("), std::string_view("（")})
        if (s.rfind(p, 0) == 0) {
          s.erase(0, p.size());
          stripped = true;
        }
    }
  }
  s = CONTROL_CHAR_RE().replace_all(s, "");
  s = replace_every(s, "．", ".");
  {
    const auto trimmed = trim(s);
    s.erase(static_cast<std::size_t>(trimmed.data() - s.data()) + trimmed.size());
  }
  // Spaces inside go too, so "3. 1" and "3.1" give the same serial.
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  for (bool stripped = true; stripped;) {
    stripped = false;
    for (std::string_view colon : {std::string_view(":"), std::string_view("：")})
      if (s.size() >= colon.size() && std::string_view(s).substr(s.size() - colon.size()) == colon) {
        s.erase(s.size() - colon.size());
        stripped = true;
      }
  }
  // Keeps the numerals alone: "三、" becomes "三". "第十条、" is untouched here, as 条 stands between
  // numeral and mark, and loses its mark in the next step.
  if (auto m = CHINESE_NUM_BRACKET_RE().first(s)) s = std::string(*m->group(1));
  if (auto m = SECTION_NUM_RE().first(s)) s = std::string(*m->group(1));
  // "第12条" becomes "第十二条", so both spellings of a section give one serial. A number of more than
  // five digits has no Chinese form here and leaves the text as it is.
  if (auto m = SECTION_DIGIT_RE().first(s)) {
    const auto digits = *m->group(2);
    std::int32_t n = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) n = 0;
    if (auto chinese = number_to_chinese(static_cast<std::uint64_t>(std::max(n, 0))))
      s = std::string(*m->group(1)) + *chinese + std::string(*m->group(3));
  }
  // Cuts "3.2条" to "3.2". It has to follow the conversion above, since "第12条" with its digits
  // still in place would be cut to "12".
  if (auto m = DIGITS_BEFORE_CHINESE_PATTERN().first(s)) s = std::string(*m->group(1));
  // Drops a run of four or more digits stuck to the end of a serial, such as a year: "3.1.2004"
  // becomes "3.1.".
  if (auto m = RE_MAT3().first(s)) s = std::string(*m->group(1));
  return convert_q2b(s);
}

}  // namespace

// Full-width forms U+FF01 to U+FF5E lie exactly 0xFEE0 above their ASCII twins, so "（１）" becomes
// "(1)". The ideographic space is outside that range and is mapped by hand.
std::string convert_q2b(std::string_view text) {
  std::u32string chars = utils::utf8::to_u32(text);
  bool wide_bracket = false;
  for (auto& c : chars) {
    if (c == U'\uFF3D') wide_bracket = true;
    if (c == U'\u3000') c = U' ';
    else if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
  }
  std::string out = utils::utf8::from_u32(chars);
  // One full-width bracket in the text puts a space after every "]", including those that were
  // half-width from the start.
  if (wide_bracket) out = replace_every(out, "]", "] ");
  return out;
}

// Called with an empty separator it also serves as a test: an empty result means the text holds no
// such character, a result equal to the text means it holds nothing else.
std::string chinese_substr(std::string_view text, bool with_digits, std::string_view separator) {
  return join_matches(with_digits ? CHS_OR_DIGIT_RE() : CHS_ONLY_RE(), text, separator);
}

std::optional<std::string> number_to_chinese(std::uint64_t n) {
  static constexpr std::array<std::string_view, 10> kDigits = {"零", "一", "二", "三", "四",
                                                               "五", "六", "七", "八", "九"};
  static constexpr std::array<std::string_view, 5> kUnits = {"", "十", "百", "千", "万"};
  // Zero yields an empty string rather than "零", and six digits or more yield nullopt because
  // kUnits ends at 万.
  const std::string digits = n == 0 ? std::string() : std::to_string(n);
  if (digits.size() > 5) return std::nullopt;
  std::string s;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    s += kDigits[static_cast<std::size_t>(digits[i] - '0')];
    s += kUnits[digits.size() - 1 - i];
  }
  // Tidies the digit-by-digit spelling: 12 is first "一十二" and becomes "十二", 20 is first "二十零" and
  // becomes "二十". One replacement can set up another, hence the repeated rounds.
  for (int round = 0; round < 3; ++round) {
    s = replace_first(s, "一十", "十");
    s = replace_every(s, "十零", "十");
    s = replace_first(s, "百零", "百");
    s = replace_first(s, "千零", "千");
    s = replace_first(s, "万零", "万");
    s = replace_every(s, "零十", "零");
    s = replace_every(s, "零百", "零");
    s = replace_every(s, "零千", "零");
    s = replace_every(s, "零零", "零");
  }
  return s;
}

// True when the candidate neither has the shape of an earlier serial nor could start a new series.
// Shapes blank out the numbers: "3.2" and "4.1" both reduce to ".", and "二、" and "三、" also agree.
// Without earlier serials nothing can be ruled out.
bool definitely_not_serial(std::string_view candidate, const std::vector<std::string>& previous_serials) {
  if (previous_serials.empty()) return false;
  auto shape_a = [](std::string_view s) { return std::string(trim(DIGIT_RE().replace_all(trim(s), " "))); };
  auto shape_b = [](std::string_view s) { return CHINESE_DIGIT_RE().replace_all(trim(s), " "); };
  const std::string a = shape_a(candidate), b = shape_b(candidate);
  for (auto it = previous_serials.rbegin(); it != previous_serials.rend(); ++it) {
    if (it->empty()) continue;
    if (shape_a(*it) == a || shape_b(*it) == b) return false;
  }
  const std::string d = join_matches(ARABIC_DIGIT_RE(), candidate, " ");
  const std::string c = join_matches(CHINESE_DIGIT_PLUS_RE(), candidate, " ");
  // A last number ending in 1 or 一 may open a new level ("2.1", "(1)"), so it needs no earlier
  // serial of its shape. The three bytes compared are the UTF-8 length of "一".
  if ((!d.empty() && d.back() == '1') || (c.size() >= 3 && c.substr(c.size() - 3) == "一")) return false;
  return true;
}

SerialNumber get_serial_number_from_paragraph_new(std::string_view text,
                                                  const std::vector<std::string>& previous_serials) {
  const SerialNumber none;
  // From here on all positions are byte offsets into t, including the end that is returned; they
  // do not index the text passed in.
  const std::string t = convert_q2b(SERIAL_FILTER().replace_all(text, ""));
  auto found = patterns::SERIAL_NUMBER().first(t);
  const bool comma_number = COMMA_NUMBER().is_match(t);
  if (!found) return none;
  std::string s(*found->group(0));
  if (ZERO_PREFIX_RE().is_match(s)) return none;
  // Four or more digits at the end are taken for a year or a quantity running into the serial: "3
  // 2020" becomes "3". Next, "1 23" loses its second number the same way.
  if (auto m = NUM_SUFFIX_RE().first(s); m && m->group(1)->size() >= 4)
    s = strip_end_repeats(s, std::string(*m->group(1)));
  if (auto m = NUM_SPACE_RE().first(s); m && !m->group(1)->empty()) s = strip_end_repeats(s, std::string(*m->group(1)));
  // The candidate may have been shortened, so its position is looked up again instead of taken
  // from the match.
  const auto at = t.find(s);
  const std::size_t end = at == std::string::npos ? s.size() : at + s.size();
  const std::string rest(trim(std::string_view(t).substr(std::min(end, t.size()))));
  if (s.size() > 1 && rest.size() > 2 && s.ends_with("36") && rest.rfind("氪", 0) == 0)
    s = std::string(trim(std::string_view(s).substr(0, s.size() - 2)));
  if (comma_number || s.empty()) return none;
  if (STBL().is_match(patterns::PUNCTUATION_RE().replace_all(s, ""))) return none;
  // A paragraph that is nothing but its serial keeps it only with a section mark or a delimiter:
  // "第三条" and "3." pass, a bare "12" does not.
  if (s == trim(t) && !WHOLE_TEXT_SERIAL_RE().is_match(s)) return none;
  {
    const auto trimmed = trim(t);
    const std::size_t trailing = t.size() - (static_cast<std::size_t>(trimmed.data() - t.data()) + trimmed.size());
    if (trailing > 1) return none;
  }
  // Looks at the first Chinese numeral anywhere in t, not just in the candidate. In such a text a
  // candidate opening with three or more digits is refused as well.
  if (auto run = CH_NUMBER().first(t)) {
    if (run->end() < t.size() && !patterns::PUNCTUATION_RE().is_match(std::string_view(t).substr(run->end())))
      return none;
    if (auto digits = DIGIT_PREFIX_RE().first(s); digits && digits->end() - digits->start() > 2) return none;
  }
  if ((rest.size() > 5 && rest.rfind("et al.", 0) == 0) || (rest.size() > 3 && rest.rfind("days", 0) == 0)) return none;
  // An initial after the number ("3 J. Smith") suggests running text, but a bracketed number
  // before it ("[3] J. Smith") is a reference's and stays.
  if (REST_ABBREVIATION_RE().is_match(rest) && !(OPEN_BRACKET_RE().is_match(s) && CLOSE_BRACKET_RE().is_match(s)))
    return none;
  if (REST_NUMBER_RE().is_match(rest)) return none;
  {
    // Joined without the space between them, so "47.8 倍" meets the exception "^47.8倍" too.
    const std::string joined = std::string(trim(s)) + rest;
    for (const auto& exception : serial_exceptions())
      if (exception.is_match(joined)) return none;
  }
  if (!SERIAL_DELIMITER_RE().is_match(s) && !rest.empty() && one_of(first_char(rest), kUnitMarks)) return none;
  if (LATIN_RUN_RE().is_match(s) && !ROMAN_SERIAL_RE().is_match(s)) return none;
  if (LONG_NUMBER_RE().is_match(s)) return none;
  {
    // Mixed separators mark a range or a code: "1.2-3" is refused, "1.2.3" uses one kind and
    // passes.
    int kinds = 0;
    for (std::string_view mark : {std::string_view("."), std::string_view("、"), std::string_view("-")})
      kinds += s.find(mark) != std::string::npos ? 1 : 0;
    if (kinds >= 2) return none;
  }
  // Only the latest entry counts: an empty one means that what came just before had no serial,
  // whatever stands earlier in the list.
  const bool no_predecessor = previous_serials.empty() || previous_serials.back().empty();
  if (chinese_substr(s, false, "").empty() && !rest.empty() && !SERIAL_TAIL_RE().is_match(s)) {
    const auto f = first_char(rest);
    // 个 counts things, except where it opens 个人 ("individual"), an ordinary first word of a
    // heading.
    const bool unit = one_of(f, kUnitMarks) && !(rest.size() > 5 && rest.rfind("个人", 0) == 0);
    const bool letter = f.size() == 1 && std::isalpha(static_cast<unsigned char>(f[0]));
    // A number set off by a space from a capitalised word heads a section ("1 Introduction",
    // "3.1 Web Crawling") and needs no numbered predecessor.
    const bool heading = std::isupper(static_cast<unsigned char>(f[0])) && end < t.size() && t[end] == ' ';
    if ((unit || letter) && no_predecessor && !heading) return none;
  }
  // Bare numerals without a predecessor are more likely the start of a sentence when more than
  // nine bytes, three Chinese characters, follow.
  if (!s.empty() && chinese_substr(s, false, "") == s && !SERIAL_END_RE().is_match(s) && no_predecessor &&
      (rest.size() > 9 || patterns::PUNCTUATION_RE().is_match(rest)))
    return none;
  {
    const std::string k = chinese_substr(s, false, "");
    const Regex end_mark = Regex::fixed(k + R"(\\s完[)）\]】}」]$)");
    if (!end_mark.is_match(t) && k.empty() && !rest.empty() && s.ends_with(":") && TWO_DIGITS_RE().is_match(rest))
      return none;
  }
  {
    // Only a candidate ending in a numeral is held against the earlier serials; one closed by a
    // mark, such as "3." or "(3)", skips that check.
    const auto last = last_char(s);
    const bool numeral = (last.size() == 1 && last[0] >= '0' && last[0] <= '9') || one_of(last, kChineseNumerals);
    if (numeral && definitely_not_serial(s, previous_serials)) return none;
  }
  std::string serial = normalise(std::move(s));
  // Stripping a trailing year or a bracket can leave nothing ("(2004) tried" gives "(").
  if (serial.empty()) return none;
  // A serial that reads as 1000 or more is withheld, yet its end is still reported, unlike in the
  // refusals above, which return the default result.
  if (reads_as_large_number(serial)) return SerialNumber{std::nullopt, static_cast<std::int64_t>(end)};
  return SerialNumber{std::move(serial), static_cast<std::int64_t>(end)};
}

}  // namespace lexavo::stages
