/*
 * Resolves a superscript note number by using it as a line number in the reference list.
 * match_citation finds runs of superscript characters, decode turns them into integers, and the
 * first usable one picks a line from lines_of, counting from 1.
 */
#include "paper_citation/mappers/chicago.hpp"

#include <vector>

#include "tracing/tracing.hpp"
#include "utils/utf8.hpp"

namespace paper_citation::mappers {
namespace {

using ::utils::regex::Regex;
constexpr std::string_view kTarget = "paper_citation::mappers::chicago";

const Regex& CITATION_PATTERN() {
  // The range is wider than the digits: it also takes in subscripts and signs such as the degree
  // sign. decode rejects a run that contains one of those.
  static const Regex re = Regex::fixed(R"((?P<no>[\u2070-\u209f\u00b0-\u00be]+))");
  return re;
}
const tl::expected<Regex, std::string>& extract_reference() {
  static const tl::expected<Regex, std::string> re = Regex::compile(R"(Bibliographies\s*\n)");
  return re;
}

std::optional<int> superscript_digit(char32_t c) {
  // Superscript 1, 2 and 3 sit in the Latin-1 block, apart from the others, and need their own
  // cases. From 4 to 9 the code points are consecutive, so the distance from U+2070 is the digit.
  switch (c) {
    case U'\u2070': return 0;
    case U'\u00B9': return 1;
    case U'\u00B2': return 2;
    case U'\u00B3': return 3;
    default: break;
  }
  if (c >= U'\u2074' && c <= U'\u2079') return static_cast<int>(c - U'\u2070');
  return std::nullopt;
}

// The value of a run of superscript digits; none for another character or more than 19 digits.
std::optional<std::uint64_t> decode(std::string_view run) {
  const auto chars = ::utils::utf8::to_u32(run);
  // The largest 19-digit number still fits in 64 bits, so the sum below cannot overflow. A run of
  // superscript 1 and 2 goes from 1 to 1 * 10 + 2 = 12.
  if (chars.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char32_t c : chars) {
    auto digit = superscript_digit(c);
    if (!digit) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(*digit);
  }
  return value;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // Blank lines are kept and count towards the numbering, while a final newline adds no extra
  // line: "a\n\nb\n" gives "a", "" and "b". The results are views into text and must not outlive
  // it.
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    auto line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

}  // namespace

std::string_view ChicagoMapper::get_rec_regex_exp() const { return "Bibliographies"; }

tl::expected<const Regex*, std::string> ChicagoMapper::get_references_extract_exp() const {
  const auto& re = extract_reference();
  if (!re) return tl::make_unexpected(re.error());
  return &*re;
}

std::optional<CitationMap> ChicagoMapper::match_citation(std::string_view citation, std::string_view references) const {
  const auto lines = lines_of(references);
  std::vector<std::pair<std::string, std::uint64_t>> kept;
  const auto no = *CITATION_PATTERN().group_index("no");
  for (const auto& m : CITATION_PATTERN().find_all(citation))
    if (auto value = decode(*m.group(no))) kept.emplace_back(std::string(::utils::utf8::trim(*m.group(0))), *value);
  if (kept.empty()) return std::nullopt;
  if (kept.size() > 1)
    TRACE_WARN(kTarget, "find multiple citations in the citation text: {}, choose the first.", citation);
  const auto& [text, number] = kept.front();
  // Zero has to be refused before the subtraction below, where it would wrap around to a huge
  // index.
  if (number < 1 || number > lines.size()) {
    TRACE_ERROR(kTarget, "Can't find reference for citation: {}", text);
    return std::nullopt;
  }
  return CitationMap{text, std::string(::utils::utf8::trim(lines[number - 1]))};
}

}  // namespace paper_citation::mappers
