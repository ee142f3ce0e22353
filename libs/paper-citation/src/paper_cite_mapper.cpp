/*
 * Recognises a paper's citation style by its reference heading and keeps the text after that
 * heading for lookups. One regex joins the heading patterns of all styles, each in a group named
 * after its style, and the leftmost match in the paper decides. The chosen mapper then finds where
 * the list starts and later resolves citations against it.
 */
#include "paper_citation/paper_cite_mapper.hpp"

#include <fmt/format.h>

#include "paper_citation/mappers/ama.hpp"
#include "paper_citation/mappers/apa.hpp"
#include "paper_citation/mappers/chicago.hpp"
#include "paper_citation/mappers/mla.hpp"
#include "tracing/tracing.hpp"

namespace paper_citation {
namespace {

using ::utils::regex::Regex;
constexpr std::string_view kTarget = "paper_citation::paper_cite_mapper";

struct Entry {
  CitationStyle style;
  std::unique_ptr<CitationMapper> mapper;
};

// The four styles, in the order their patterns are tried.
const std::vector<Entry>& style_table() {
  // Built once and never changed, so the plain mapper pointers handed to registries stay valid.
  static const std::vector<Entry> table = [] {
    std::vector<Entry> out;
    out.push_back({CitationStyle::APA, std::make_unique<mappers::APAMapper>()});
    out.push_back({CitationStyle::MLA, std::make_unique<mappers::MLAMapper>()});
    out.push_back({CitationStyle::Chicago, std::make_unique<mappers::ChicagoMapper>()});
    out.push_back({CitationStyle::AMA, std::make_unique<mappers::AMAMapper>()});
    return out;
  }();
  return table;
}

const Regex& rec_regex() {
  static const Regex re = [] {
    std::string exp;
    for (const auto& e : style_table()) {
      if (!exp.empty()) exp += "|";
      exp += fmt::format("(?P<{}>{})", to_string(e.style), e.mapper->get_rec_regex_exp());
    }
    TRACE_DEBUG(kTarget, "rec_regex_exp: {}", exp);
    auto compiled = Regex::compile(exp);
    if (compiled) return std::move(*compiled);
    TRACE_ERROR(kTarget, "failed to build style match regex: {}", compiled.error());
    // This fallback has no named groups, so even an empty text, which it matches, leaves the
    // registry without a style.
    return Regex::fixed("^$");
  }();
  return re;
}

}  // namespace

PaperCiteMapper PaperCiteMapper::create(std::string_view text) {
  PaperCiteMapper registry;
  auto found = rec_regex().first(text);
  if (!found) return registry;
  for (const auto& e : style_table()) {
    auto group = rec_regex().group_index(to_string(e.style));
    if (!group || !found->group(*group)) continue;
    registry.style_ = e.style;
    registry.mapper_ = e.mapper.get();
    break;
  }
  if (!registry.mapper_) return registry;
  auto extract = registry.mapper_->get_references_extract_exp();
  // From here on the style is already set: a heading without a usable list gives a registry with a
  // style but no references, and its lookups return nothing.
  if (!extract) return registry;
  auto start = (*extract)->first(text);
  if (!start) return registry;
  // The list is copied, so the registry does not depend on the caller's text; it runs to the end
  // of the paper.
  registry.references_ = std::string(text.substr(start->end()));
  return registry;
}

const Regex* PaperCiteMapper::author_paper_citation_regex() const {
  return mapper_ ? mapper_->author_paper_citation_regex() : nullptr;
}

std::optional<CitationMap> PaperCiteMapper::map_citation(std::string_view citation_text) const {
  if (!mapper_ || !references_) return std::nullopt;
  return mapper_->match_citation(citation_text, *references_);
}

}  // namespace paper_citation
