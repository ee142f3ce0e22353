#include "lexavo/stages/sanitize_text.hpp"

#include <cctype>
#include <utility>

#include <unicode/uchar.h>

#include "fixed_pattern.hpp"
#include "lexavo/stages/patterns.hpp"
#include "utils/utf8.hpp"

namespace lexavo::stages {
namespace {

LEXAVO_FIXED_PATTERN(GIBBERISH, R"([/:(%$!"&#<;=+\-*,>'@?])")
LEXAVO_FIXED_PATTERN(CHINESE_END_PUNCT, R"([，。+]$)")
LEXAVO_FIXED_PATTERN(CHINESE_PUNCT, R"([。；：:;、])")
LEXAVO_FIXED_PATTERN(DIGIT_PATTERN, R"(\d+)")

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Span texts joined with one space, untrimmed.
std::string joined_text(const pipeline::Paragraph& p) {
  std::string out;
  for (std::size_t i = 0; i < p.spans.size(); ++i) {
    if (i) out += ' ';
    out += p.spans[i].text;
  }
  return out;
}

// A paragraph that is one letter stands as a word (a slide's "A", a table's "x"),
// unless its font draws pictures with letter codes. A lone digit is most often a page
// number and stays out.
bool single_letter_word(std::string_view text, std::string_view font) {
  const std::u32string letters = utils::utf8::to_u32(utils::utf8::trim(text));
  if (letters.size() != 1 || !u_isalpha(static_cast<UChar32>(letters[0]))) return false;
  std::string lower(font);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view pictures : {"dingbats", "wingdings", "webdings"})
    if (lower.find(pictures) != std::string::npos) return false;
  return true;
}

bool readable(const pipeline::Paragraph& p) {
  if (p.font_name.empty()) return true;
  const std::string text = joined_text(p);
  if (single_letter_word(text, p.font_name)) return true;
  const std::string cleaned(utils::utf8::trim(GIBBERISH().replace_all(utils::utf8::trim(text), "")));
  if (cleaned.size() >= 2) return true;
  const auto plus = p.font_name.rfind('+');
  const std::string_view font =
      plus == std::string::npos ? std::string_view(p.font_name) : std::string_view(p.font_name).substr(plus + 1);
  if (patterns::FNT_SET().count(font)) return true;
  return patterns::CHINESE_CHAR().is_match(text) || CHINESE_END_PUNCT().is_match(text);
}

bool is_page_number(const std::string& text) {
  auto page = patterns::PDF_PAGE().first(text);
  if (!page) return false;
  if (text.size() - (page->end() - page->start()) >= 3) return false;
  if (CHINESE_PUNCT().is_match(text)) return false;
  auto digits = DIGIT_PATTERN().first(text);
  return digits && digits->end() - digits->start() < 5;
}

}  // namespace

std::string replace_special_unicode(std::string_view text) {
  static const std::pair<std::string_view, std::string_view> kReplacements[] = {
      {"\uF075", "\u25FC"}, {"\uF06C", "\u25FC"}, {"\uF0D8", "\u25FC"}, {"\u3000", "  "},     {"\u0001", " "},
      {"\u2F00", "\u4E00"}, {"\u2F06", "\u4E8C"}, {"\u2F0B", "\u516B"}, {"\u2F17", "\u5341"}, {"\u3192", "\u4E00"},
      {"\u3193", "\u4E8C"}, {"\u3194", "\u4E09"}, {"\u3195", "\u56DB"},
  };
  std::string out(text);
  for (const auto& [from, to] : kReplacements) replace_all(out, from, to);
  return out;
}

std::vector<pipeline::Paragraph> remove_gibberish(const std::vector<pipeline::Paragraph>& paragraphs) {
  std::vector<pipeline::Paragraph> out;
  for (const auto& p : paragraphs)
    if (readable(p)) out.push_back(p);
  return out;
}

std::vector<pipeline::Paragraph> delete_page_desc(const std::vector<pipeline::Paragraph>& paragraphs) {
  std::vector<pipeline::Paragraph> out;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    const auto& p = paragraphs[i];
    bool candidate = i + 1 == paragraphs.size();
    if (!candidate) {
      const auto& next = paragraphs[i + 1];
      const auto* box = p.spans.empty() ? nullptr : p.spans.front().bbox ? &*p.spans.front().bbox : nullptr;
      const auto* next_box = next.spans.empty()        ? nullptr
                             : next.spans.front().bbox ? &*next.spans.front().bbox
                                                       : nullptr;
      candidate = box && next_box && box->size() >= 4 && next_box->size() >= 2 && (*box)[3] > (*next_box)[1];
    }
    if (candidate && is_page_number(joined_text(p))) continue;
    out.push_back(p);
  }
  return out;
}

pipeline::StageResult SanitizeTextStage::run(pipeline::PipelineContext& context) const {
  for (auto& p : context.paragraphs)
    for (auto& span : p.spans) span.text = replace_special_unicode(span.text);
  context.paragraphs = delete_page_desc(remove_gibberish(context.paragraphs));
  return {};
}

}  // namespace lexavo::stages
