#include "chunk_splitter/title.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>
#include <vector>

#include "html/node_text.hpp"
#include "utils/utf8.hpp"

namespace chunk_splitter::utils {
namespace {

class Pattern {
 public:
  explicit Pattern(const char* source) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source), PCRE2_ZERO_TERMINATED,
                          PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_NO_UTF_CHECK, &error, &offset, nullptr);
  }
  Pattern(const Pattern&) = delete;
  ~Pattern() { pcre2_code_free(code_); }

  tl::expected<bool, std::string> search(std::string_view text) const {
    if (!code_) return tl::make_unexpected(std::string("title pattern failed to compile"));
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(code_, nullptr), &pcre2_match_data_free);
    int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data.get(), nullptr);
    if (rc >= 0) return true;
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    std::array<PCRE2_UCHAR, 256> message{};
    pcre2_get_error_message(rc, message.data(), message.size());
    return tl::make_unexpected(std::string(reinterpret_cast<const char*>(message.data())));
  }

 private:
  pcre2_code* code_ = nullptr;
};

struct Patterns {
  Pattern dot{R"(\.{6,})"};
  std::array<Pattern, 3> keywords_en{
      Pattern{R"(chapter.*[1234567890]$)"},
      Pattern{R"((^preface|^abstract|^introduction|^catalogue|^experiment|^conclusion|^future work|^reference))"},
      Pattern{R"(^[0-9]+ *(preface|abstract|introduction|catalogue|experiment|conclusion|future work|reference))"}};
  std::array<Pattern, 3> key_word{
      Pattern{"(^前\\s*言|^简\\s*介|^目\\s*录|^摘\\s*要|^引\\s*言|^结\\s*论|^绪\\s*论|^导\\s*言|^背\\s*景|^方\\s*法|"
              "^结\\s*果|^讨\\s*论|^总\\s*结|^附\\s*录|^致\\s*谢)"},
      Pattern{"(^参\\s*考\\s*文\\s*献|^版\\s*权\\s*声\\s*明|^版\\s*权\\s*说\\s*明)"},
      Pattern{"(^第\\s*([一二三四五六七八九十百千万亿]+|[1234567890]+)\\s*(章|节))"}};
  std::array<Pattern, 3> keywords_with_len{
      Pattern{"(前\\s*言|简\\s*介|目\\s*录|摘\\s*要|引\\s*言|结\\s*论|绪\\s*论|导\\s*言|背\\s*景|结\\s*果|讨\\s*论|"
              "总\\s*结|附\\s*录|致\\s*谢)"},
      Pattern{"(参\\s*考\\s*文\\s*献|版\\s*权\\s*声\\s*明|版\\s*权\\s*说\\s*明)"},
      Pattern{"(第\\s*([一二三四五六七八九十百千万亿]+|[1234567890]+)\\s*(章|节))"}};
};

const Patterns& patterns() {
  static const Patterns compiled;  // compiled once, read-only afterwards
  return compiled;
}

bool is_ascii_punct(char32_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

// The measuring pattern's set: decimal digits and ASCII punctuation except [ and ].
bool is_deleted(char32_t c) {
  if (c == U'[' || c == U']') return false;
  return is_ascii_punct(c) || u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

std::string lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace

std::size_t calculate_text_len(std::string_view text) {
  std::size_t count = 0;
  bool in_word = false;
  for (char32_t c : ::utils::utf8::to_u32(text)) {
    if (is_deleted(c)) continue;  // deleted characters join the letters around them
    bool letter = is_ascii_letter(c);
    if (letter && !in_word) ++count;
    in_word = letter;
    if (c >= 0x4E00 && c <= 0x9FFF) ++count;
  }
  return count;
}

tl::expected<bool, std::string> is_title(std::string_view text) {
  const Patterns& p = patterns();
  std::size_t length = calculate_text_len(text);
  auto dots = p.dot.search(text);
  if (!dots) return tl::make_unexpected(dots.error());
  if (*dots) return false;

  std::string lowered = lower(text);
  for (const auto& pattern : p.keywords_en) {
    auto hit = pattern.search(lowered);
    if (!hit) return tl::make_unexpected(hit.error());
    if (*hit) return true;
  }
  for (const auto& pattern : p.key_word) {
    auto hit = pattern.search(text);
    if (!hit) return tl::make_unexpected(hit.error());
    if (*hit) return true;
  }
  if (length < 10) {
    auto trimmed = html::trim_white_space(text);
    bool punct_first = false;
    if (!trimmed.empty()) punct_first = is_ascii_punct(::utils::utf8::to_u32(trimmed.substr(0, 4)).front());
    for (const auto& pattern : p.keywords_with_len) {
      auto hit = pattern.search(text);
      if (!hit) return tl::make_unexpected(hit.error());
      if (*hit && !punct_first) return true;
    }
  }
  return false;
}

}  // namespace chunk_splitter::utils
