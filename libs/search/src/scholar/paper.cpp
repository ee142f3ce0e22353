/*
 * Recognises paper identifiers in links or free text, turns them back into canonical links, and
 * prints papers for logs and for validation. PaperId::from_str tries its patterns from the most
 * specific site to a plain fallback, so it yields an id for any input. PaperId::url does the
 * reverse by kind. Paper::build finishes a filled-in paper by giving it a uuid, and render
 * produces the validation text, logging debug() when the abstract is lacking.
 */
#include "search/scholar/paper.hpp"

#include <fmt/format.h>

#include "tracing/tracing.hpp"
#include "utils/debug_text.hpp"
#include "utils/regex.hpp"
#include "utils/time.hpp"
#include "utils/uuid.hpp"

namespace search::scholar::paper {

namespace {

constexpr const char* kTarget = "search::scholar::paper";

// The patterns are built once, on the first call. The index is one of the enumerators below, whose
// order has to match the array; a new pattern needs its enumerator at the same position.
const utils::regex::Regex& pattern(int which) {
  static const utils::regex::Regex patterns[] = {
      utils::regex::Regex::fixed(R"((?:arxiv\.org)/(?:abs|pdf)/([0-9]{4}\.[0-9]{4,5}(?:v[0-9]+)?))"),
      utils::regex::Regex::fixed(R"(doi\.org/([^?#]+))"),
      utils::regex::Regex::fixed(R"(10\.\d{4,9}/[-._;()/:A-Z0-9]+)"),
      utils::regex::Regex::fixed(R"(pubmed\.ncbi\.nlm\.nih\.gov/(\d+))"),
      utils::regex::Regex::fixed(R"(/pmc/articles/(PMC\d+))"),
      utils::regex::Regex::fixed(R"(/science/article/pii/([A-Za-z0-9().-]+))"),
  };
  return patterns[which];
}
enum { kArxiv, kDoiDomain, kDoiEmbed, kPubMed, kPmc, kPii };

bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::optional<std::string> group1(int which, std::string_view text) {
  auto m = pattern(which).first(text);
  if (!m) return std::nullopt;
  return std::string(m->group(1).value_or(""));
}

std::string strip_end(std::string text, std::string_view chars) {
  while (!text.empty() && chars.find(text.back()) != std::string_view::npos) text.pop_back();
  return text;
}

}  // namespace

const char* debug_name(PaperSource source) {
  switch (source) {
    case PaperSource::Arxiv: return "Arxiv";
    case PaperSource::SemanticScholar: return "SemanticScholar";
    case PaperSource::GoogleScholar: return "GoogleScholar";
    case PaperSource::PubMed: return "PubMed";
  }
  return "Arxiv";
}

// The order of the attempts decides the kind when several patterns fit. An arXiv link keeps its
// version: "arxiv.org/pdf/2101.00001v2" gives Arxiv "2101.00001v2".
PaperId PaperId::from_str(std::string_view text) {
  using K = Kind;
  if (auto id = group1(kArxiv, text)) return {K::Arxiv, *id};
  bool try_embedded = true;
  if (auto doi = group1(kDoiDomain, text)) {
    // A doi.org link rules out the embedded search, even when only slashes follow the domain and
    // no DOI is returned here.
    try_embedded = false;
    auto trimmed = strip_end(*doi, "/");
    if (!trimmed.empty()) return {K::Doi, trimmed};
  }
  if (try_embedded) {
    // The embedded pattern knows capitals only, so it runs on an uppercased copy. Changing ASCII
    // letters alone keeps each byte offset, which lets the match be cut from the original text
    // with its case intact.
    std::string upper(text);
    for (auto& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (auto m = pattern(kDoiEmbed).first(upper))
      return {K::Doi, strip_end(std::string(text.substr(m->start(), m->end() - m->start())), "/?#")};
  }
  if (auto id = group1(kPubMed, text)) return {K::PubMed, *id};
  if (auto id = group1(kPmc, text)) return {K::Pmc, *id};
  // The pattern also accepts brackets, dots and hyphens, so punctuation after the id is matched
  // too and trimmed here: "S0140-6736(20)30183-5)." becomes "S0140-6736(20)30183-5".
  if (auto id = group1(kPii, text)) {
    while (!id->empty() && !ascii_alnum(id->back())) id->pop_back();
    if (!id->empty()) return {K::Pii, *id};
  }
  // Falls back to the last path segment, ignoring trailing slashes: "a/b/" gives "b", and text
  // without a slash is kept whole.
  std::string_view rest = text;
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  auto slash = rest.rfind('/');
  std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
  // Empty text or nothing but slashes leaves no segment, so the input itself becomes the id.
  if (last.empty()) return {K::Other, std::string(text)};
  return {K::Other, std::string(last)};
}

std::string PaperId::url() const {
  switch (kind) {
    case Kind::Arxiv: return "https://arxiv.org/abs/" + text;
    case Kind::PubMed: return "https://pubmed.ncbi.nlm.nih.gov/" + text;
    case Kind::Doi: return "https://doi.org/" + text;
    case Kind::Pii: {
      // The link takes letters and digits only: "S0140-6736(20)30183-5" becomes
      // "S0140673620301835". The stored text keeps its punctuation.
      std::string kept;
      for (char c : text)
        if (ascii_alnum(c)) kept.push_back(c);
      return "https://www.sciencedirect.com/science/article/pii/" + kept;
    }
    case Kind::Pmc: return "https://www.ncbi.nlm.nih.gov/pmc/articles/" + text;
    case Kind::Other: return "https://www.semanticscholar.org/paper/" + text;
  }
  return text;
}

std::string PaperId::debug() const {
  // Indexed by the numeric value of kind, so the names have to stay in the order of its
  // enumerators.
  static constexpr const char* kNames[] = {"Arxiv", "PubMed", "Doi", "Pii", "Pmc", "Other"};
  return std::string(kNames[static_cast<int>(kind)]) + "(" + utils::debug_text::quote(text) + ")";
}

// Callable only on an rvalue, as in std::move(p).build(): the paper is moved into the result, and
// each call replaces the uuid.
Paper Paper::build() && {
  uuid = utils::uuid::v4();
  return std::move(*this);
}

std::string Paper::debug() const {
  using utils::debug_text::quote;
  std::string authors_text, ids, cites;
  for (const auto& a : authors) authors_text += (authors_text.empty() ? "" : ", ") + quote(a);
  for (const auto& i : paper_id) ids += (ids.empty() ? "" : ", ") + i.debug();
  for (const auto& c : cites_ids) cites += (cites.empty() ? "" : ", ") + quote(c);
  auto opt = [](const std::optional<std::string>& v) { return v ? "Some(" + quote(*v) + ")" : std::string("None"); };
  return fmt::format(
      "Paper {{\n    title: {},\n    authors: [{}],\n    year: {},\n    citations: {},\n    paper_id: [{}],\n"
      "    abstract_text: {},\n    url: {},\n    cites_ids: [{}],\n    source: {},\n    uuid: {},\n}}",
      quote(title), authors_text, year ? "Some(" + std::to_string(*year) + ")" : "None", citations, ids,
      opt(abstract_text), opt(url), cites, debug_name(source), uuid);
}

std::string Paper::render(std::string_view original_query, std::string_view criteria) const {
  // A missing abstract is only logged; the text is still rendered, with an empty abstract element.
  // A missing year shows as "Unknown" and a missing url as nothing.
  if (!abstract_text || abstract_text->empty())
    TRACE_WARN(kTarget, "WARRING: search result abstract is empty or missing\n{}", debug());
  std::string joined;
  for (const auto& a : authors) joined += (joined.empty() ? "" : ", ") + a;
  return fmt::format(
      "\nCurrent time: {}\nOriginal user query: {}\n\nValidation criteria:\n{}\n\nPaper information to be "
      "validated:\n<paper_info>\n    <title>{}</title>\n    <author>{}</author>\n    <published_time>{}</published_time>\n"
      "    <source_url>{}</source_url>\n    <abstract>{}</abstract>\n</paper_info>\n",
      utils::time::normal_time(), original_query, criteria, title, joined, year ? std::to_string(*year) : "Unknown",
      url.value_or(""), abstract_text.value_or(""));
}

}  // namespace search::scholar::paper
