/*
 * Resolves a numeric citation to its bracketed entry in the reference list. match_citation
 * collects the numbers found in the citation, builds an entry pattern for them and searches the
 * list with the first one. The other two methods hand out the patterns for the reference heading.
 */
#include "paper_citation/mappers/ama.hpp"

#include <charconv>

#include "tracing/tracing.hpp"
#include "utils/utf8.hpp"

namespace paper_citation::mappers {
namespace {

using ::utils::regex::Regex;
constexpr std::string_view kTarget = "paper_citation::mappers::ama";

const Regex& CITATION_PATTERN() {
  static const Regex re = Regex::fixed(R"((?P<no>\d+(?:,\d+)*))");
  return re;
}

const tl::expected<Regex, std::string>& extract_reference() {
  // The result is kept as an expected so that a compile error reaches the caller as text. Being
  // static, it also keeps the pointer returned by get_references_extract_exp valid.
  static const tl::expected<Regex, std::string> re = Regex::compile(R"(References\s*\n)");
  return re;
}

struct TextCitation {
  std::string text;
  std::uint64_t number = 0;
};

// The pattern of the entry "[n]" of a number; one that never matches when it cannot compile.
Regex entry_pattern(std::uint64_t number) {
  // For 3 this gives \s*\[3\].*?(?:$|\n). The escaped brackets keep 3 from matching [13], and the
  // lazy tail ends at the first line end.
  auto re = Regex::compile(R"(\s*\[)" + std::to_string(number) + R"(\].*?(?:$|\n))");
  if (re) return std::move(*re);
  TRACE_ERROR(kTarget, "Build ama reference regex failed: {}", re.error());
  return Regex::fixed("$^");
}

}  // namespace

std::string_view AMAMapper::get_rec_regex_exp() const { return R"(References\s+(?:\[?\d+\]?))"; }

tl::expected<const Regex*, std::string> AMAMapper::get_references_extract_exp() const {
  const auto& re = extract_reference();
  if (!re) return tl::make_unexpected(re.error());
  return &*re;
}

std::optional<CitationMap> AMAMapper::match_citation(std::string_view citation, std::string_view references) const {
  std::vector<TextCitation> numbers;
  const auto no = *CITATION_PATTERN().group_index("no");
  for (const auto& m : CITATION_PATTERN().find_all(citation)) {
    const std::string whole(::utils::utf8::trim(*m.group(0)));
    const std::string_view list = *m.group(no);
    for (std::size_t start = 0;;) {
      const auto comma = list.find(',', start);
      const auto part = ::utils::utf8::trim(
          list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
      std::uint64_t value = 0;
      auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
      // The whole part has to be a number that fits 64 bits; one that overflows is dropped without
      // an error.
      if (ec == std::errc() && end == part.data() + part.size() && !part.empty()) numbers.push_back({whole, value});
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  std::vector<std::pair<std::string, Regex>> matches;
  for (const auto& n : numbers) matches.emplace_back(n.text, entry_pattern(n.number));
  if (matches.empty()) return std::nullopt;
  if (matches.size() > 1)
    TRACE_WARN(kTarget, "find multiple citations in the citation text: {}, choose the first.", citation);
  // For "1,2,5" this looks up [1] alone, while the returned citation text stays "1,2,5".
  auto found = matches.front().second.first(references);
  if (!found) return std::nullopt;
  TRACE_DEBUG(kTarget, "found reference for citation '{}': {}", citation, *found->group(0));
  return CitationMap{matches.front().first, std::string(::utils::utf8::trim(*found->group(0)))};
}

}  // namespace paper_citation::mappers
