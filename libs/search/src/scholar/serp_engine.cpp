/*
 * Searches Google Scholar through SerpApi and turns each organic result into a Paper. Results hold
 * little structured data, so the year is worked out from the summary line or, failing that, from
 * an arXiv identifier. One unreadable result is skipped with a warning; an unreadable answer fails
 * the search.
 */
#include <unordered_set>

#include "conf/config.hpp"
#include "conf/service_urls.hpp"
#include "engine_request.hpp"
#include "search/scholar/engine.hpp"
#include "tracing/tracing.hpp"
#include "utils/regex.hpp"
#include "utils/strict_json_members.hpp"

namespace search::scholar::engine {

namespace {

constexpr const char* kTarget = "search::scholar::engine::serp";
namespace sj = utils::strict_json;
using paper::PaperId;

}  // namespace

// Prefers the last year that stands before the final " - ", since what follows it is usually the
// site. In "A Lee - Nature, 2015 - site2020.org" the candidates are 2015 and 2020, and 2015 wins.
// When no candidate precedes the separator, as in "A Lee - Nature 2015", or there is no separator,
// the last candidate is taken. Without any candidate the result is empty.
std::optional<std::int32_t> extract_year_from_summary(std::string_view summary) {
  static const auto year_re = utils::regex::Regex::fixed(R"((19|20)\d{2})");
  struct Candidate {
    std::size_t at;
    std::int32_t year;
  };
  std::vector<Candidate> candidates;
  for (const auto& m : year_re.find_all(summary)) {
    auto digits = summary.substr(m.start(), m.end() - m.start());
    std::int32_t year = 0;
    bool ascii = true;
    // \d may match digits of other scripts, whose bytes would spoil the arithmetic below, so such
    // a match is passed over.
    for (char c : digits) ascii = ascii && c >= '0' && c <= '9';
    if (!ascii) continue;
    for (char c : digits) year = year * 10 + (c - '0');
    if (year >= 1900 && year <= 2100) candidates.push_back({m.start(), year});
  }
  if (candidates.empty()) return std::nullopt;
  const auto separator = summary.rfind(" - ");
  if (separator != std::string_view::npos) {
    // Walks backwards, which relies on the candidates being stored in the order they occur in the
    // text.
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it)
      if (it->at < separator) return it->year;
  }
  return candidates.back().year;
}

namespace {

#define SERP_TRY(var, expr) \
  auto var = (expr); \
  if (!var) return tl::unexpected(std::move(var.error()))

// Nearly every member is optional here: the service leaves out what a result lacks, and
// a result is refused only for a repeated or mistyped member.
sj::Result<std::string> text_member(const sj::Members& record, std::string_view name) {
  SERP_TRY(text, record.get_optional(name, sj::read_string));
  return text->value_or("");
}

// Missing info or a missing "authors" member gives an empty list. An entry that is no object is an
// error here and refuses the whole result, unlike in the Semantic Scholar reader.
sj::Result<std::vector<std::string>> author_names(const std::optional<sj::Members>& info) {
  std::vector<std::string> names;
  if (!info) return names;
  SERP_TRY(authors, info->optional_array("authors"));
  if (*authors == nullptr) return names;
  for (const auto& a : **authors) {
    SERP_TRY(author, sj::Members::of(a, "Author"));
    SERP_TRY(name, text_member(*author, "name"));
    names.push_back(std::move(*name));
  }
  return names;
}

// "link" of the result, then of each resource, then the result's own id; each once.
sj::Result<std::vector<PaperId>> paper_ids(const sj::Members& r, const std::string& link) {
  std::vector<PaperId> ids;
  auto add = [&ids](PaperId id) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
  };
  add(PaperId::from_str(link));
  SERP_TRY(resources, r.optional_array("resources"));
  if (*resources != nullptr) {
    for (const auto& item : **resources) {
      SERP_TRY(resource, sj::Members::of(item, "Resource"));
      SERP_TRY(resource_link, text_member(*resource, "link"));
      add(PaperId::from_str(*resource_link));
    }
  }
  SERP_TRY(result_id, text_member(r, "result_id"));
  add(PaperId{PaperId::Kind::Other, std::move(*result_id)});
  return ids;
}

// An arXiv identifier starting with a two-digit year (or a signed digit) gives 2000 + it.
std::optional<std::int32_t> year_from_arxiv_ids(const std::vector<PaperId>& ids) {
  // The first identifier that fits decides. "1706.03762" gives 2017, while an old-style
  // "hep-th/9901001" is passed over because it starts with letters. A sign counts as part of the
  // number, so "+5" at the start gives 2005 and "-5" gives 1995.
  for (const auto& id : ids) {
    if (id.kind != PaperId::Kind::Arxiv || id.text.size() < 4) continue;
    const char a = id.text[0], b = id.text[1];
    const bool digits = a >= '0' && a <= '9' && b >= '0' && b <= '9';
    const bool signed_digit = (a == '+' || a == '-') && b >= '0' && b <= '9';
    if (!digits && !signed_digit) continue;
    const int n = digits ? (a - '0') * 10 + (b - '0') : (a == '-' ? -(b - '0') : b - '0');
    return 2000 + n;
  }
  return std::nullopt;
}

sj::Result<Paper> read_organic_result(const sj::Value& value) {
  SERP_TRY(r, sj::Members::of(value, "OrganicResult"));
  SERP_TRY(title, text_member(*r, "title"));
  SERP_TRY(link, text_member(*r, "link"));
  SERP_TRY(snippet, text_member(*r, "snippet"));
  SERP_TRY(info, r->optional_record("publication_info", "PublicationInfo"));
  SERP_TRY(authors, author_names(*info));
  // The default-constructed result holds an empty string, so a result without publication_info
  // goes on with an empty summary and is not refused.
  SERP_TRY(summary, *info ? text_member(**info, "summary") : sj::Result<std::string>());
  SERP_TRY(ids, paper_ids(*r, *link));
  SERP_TRY(links, r->optional_record("inline_links", "InlineLinks"));
  // Declared outside the block because cited_by is local to it; it stays empty when either
  // inline_links or cited_by is absent, and the citation fields of the Paper are then left at
  // their defaults.
  std::optional<sj::Members> cited;
  if (*links) {
    SERP_TRY(cited_by, (*links)->optional_record("cited_by", "CitedBy"));
    cited = std::move(*cited_by);
  }
  Paper p;
  if (cited) {
    SERP_TRY(total, cited->get_optional("total", sj::read_i64));
    SERP_TRY(cites_id, text_member(*cited, "cites_id"));
    // The low 32 bits, as the count is narrowed everywhere else.
    p.citations = static_cast<std::int32_t>(static_cast<std::uint32_t>(total->value_or(0)));
    p.cites_ids = {std::move(*cites_id)};
  }
  p.title = std::move(*title);
  p.authors = std::move(*authors);
  p.year = extract_year_from_summary(*summary);
  // Has to run before the identifiers are moved into the paper on the next line. The summary comes
  // first because an arXiv number dates the preprint, not the publication.
  if (!p.year) p.year = year_from_arxiv_ids(*ids);
  p.paper_id = std::move(*ids);
  p.abstract_text = std::move(*snippet);
  p.url = std::move(*link);
  p.source = paper::PaperSource::GoogleScholar;
  return std::move(p).build();
}

}  // namespace

tl::expected<std::vector<Paper>, std::string> read_serp_answer(std::string_view body) {
  auto read = sj::parse(body);
  if (!read) return tl::unexpected("expected one JSON value: " + read.error());
  auto answer = sj::Members::of(*read, "SerpJson");
  if (!answer) return tl::unexpected(answer.error());
  // "organic_results" must be present: an answer without it is an error, not an empty list of
  // papers.
  auto results = answer->array("organic_results");
  if (!results) return tl::unexpected(results.error());
  return sj::read_each(**results, read_organic_result, [](std::size_t i, const std::string& error) {
    TRACE_WARN(kTarget, "skipping unreadable organic result {}: {}", i, error);
  });
}

// The key and the address are read once, so a configuration change after construction does not
// reach this engine. A missing key is stored as an empty string, which search checks for.
SerpEngine::SerpEngine()
    : api_key_(conf::config()->serpapi_key.value_or("")), base_url_(conf::service_urls().serpapi + "/search.json") {}

boost::asio::awaitable<Papers> SerpEngine::search(std::string query, std::int64_t offset, std::int64_t limit) const {
  // Without a key the engine counts as switched off: it sends no request and reports success with
  // no papers, so a registry that includes it logs no error.
  if (api_key_.empty()) co_return std::vector<Paper>{};
  EngineGet request{"serp",
                    "send-request",
                    "serp-deserialize",
                    base_url_,
                    {{"as_vis", "1"},
                     {"engine", "google_scholar"},
                     {"q", query},
                     {"api_key", api_key_},
                     {"start", std::to_string(offset)},
                     {"num", std::to_string(limit)}}};
  auto text = co_await engine_get(std::move(request));
  if (!text) co_return tl::unexpected(std::move(text.error()));
  auto papers = read_serp_answer(*text);
  // Parse failures carry the same "serp-deserialize" label that was handed to the request above.
  if (!papers) co_return tl::unexpected(SearchError::request("serp", "serp-deserialize", std::move(papers.error())));
  co_return std::move(*papers);
}

}  // namespace search::scholar::engine
