/*
 * Searches Semantic Scholar: sends one GET request, parses the JSON answer strictly and turns each
 * entry of "data" into a Paper. An answer of the wrong overall shape fails the whole search,
 * whereas a single unreadable paper is logged and skipped.
 */
#include <limits>
#include <unordered_set>

#include "../outside_http.hpp"
#include "engine_request.hpp"
#include "search/scholar/engine.hpp"
#include "tracing/tracing.hpp"
#include "utils/strict_json_members.hpp"

namespace search::scholar::engine {

namespace {

constexpr const char* kTarget = "search::scholar::engine::semantic";
namespace sj = utils::strict_json;
using paper::PaperId;

// Declares var in the surrounding scope and leaves the function on an error, so it cannot be the
// unbraced body of an if. It uses a plain return, which a coroutine does not allow. After it, *var
// is the value read; for an optional member that is still an optional, hence the double ** below.
#define SEMANTIC_TRY(var, expr) \
  auto var = (expr); \
  if (!var) return tl::unexpected(std::move(var.error()))

// Gives the same substitute for a value beyond either end of the range, not the nearer limit: with
// INT32_MAX as outside, 3000000000 becomes 2147483647.
std::int32_t clamp_i32(std::int64_t v, std::int32_t outside) {
  return v < INT32_MIN || v > INT32_MAX ? outside : static_cast<std::int32_t>(v);
}

// Collects the identifiers in a fixed order, with the well-known kinds first and the service's own
// paperId after them. Equal entries are kept once, at their first position. Without externalIds
// the paperId is the sole candidate, and when that is empty too the list is empty. A mistyped
// identifier is an error for the whole paper.
sj::Result<std::vector<PaperId>> paper_ids(const std::optional<sj::Members>& ids, const std::string& paper_id) {
  std::vector<PaperId> out;
  auto add = [&out](PaperId::Kind kind, std::string text) {
    PaperId id{kind, std::move(text)};
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(std::move(id));
  };
  if (!ids) {
    if (!paper_id.empty()) add(PaperId::Kind::Other, paper_id);
    return out;
  }
  using K = PaperId::Kind;
  for (auto [key, kind] :
       {std::pair{"ArXiv", K::Arxiv}, {"DOI", K::Doi}, {"PubMed", K::PubMed}, {"PubMedCentral", K::Pmc}}) {
    SEMANTIC_TRY(v, ids->get_optional(key, sj::read_string));
    if (*v) add(kind, **v);
  }
  if (!paper_id.empty()) add(K::Other, paper_id);
  for (const char* key : {"DBLP", "ACL"}) {
    SEMANTIC_TRY(v, ids->get_optional(key, sj::read_string));
    if (*v) add(K::Other, **v);
  }
  SEMANTIC_TRY(corpus, ids->get_optional("corpus_id", sj::read_i64));
  if (*corpus) add(K::Other, std::to_string(**corpus));
  return out;
}

sj::Result<Paper> read_paper(const sj::Value& value) {
  SEMANTIC_TRY(d, sj::Members::of(value, "SemanticData"));
  SEMANTIC_TRY(paper_id, d->get_optional("paperId", sj::read_string));
  SEMANTIC_TRY(external, d->optional_record("externalIds", "ExternalIds"));
  SEMANTIC_TRY(url, d->get_optional("url", sj::read_string));
  SEMANTIC_TRY(title, d->get_optional("title", sj::read_string));
  SEMANTIC_TRY(year, d->get_optional("year", sj::read_i64));
  SEMANTIC_TRY(citations, d->get_optional("citationCount", sj::read_i64));
  SEMANTIC_TRY(authors, d->optional_array("authors"));
  SEMANTIC_TRY(abstract, d->get_optional("abstract", sj::read_string));
  // Checked after the other members are read, so a mistyped member is reported ahead of a missing
  // title.
  if (!*title) return tl::unexpected(sj::missing_field("title"));
  Paper p;
  p.title = std::move(**title);
  if (*authors != nullptr) {
    for (const auto& a : **authors) {
      // An author that is no object has no name.
      std::optional<std::string> name;
      if (auto author = sj::Members::of(a, "Author")) {
        SEMANTIC_TRY(read, author->get_optional("name", sj::read_string));
        name = std::move(*read);
      }
      // Pushes an empty name too, so the list keeps one entry per author in the order of the
      // answer.
      p.authors.push_back(name.value_or(""));
    }
  }
  // A year outside 32 bits is left unset, while a citation count outside them is replaced, and a
  // missing count becomes 0.
  if (*year && **year >= INT32_MIN && **year <= INT32_MAX) p.year = static_cast<std::int32_t>(**year);
  p.citations = *citations ? clamp_i32(**citations, INT32_MAX) : 0;
  SEMANTIC_TRY(ids, paper_ids(*external, paper_id->value_or("")));
  p.paper_id = std::move(*ids);
  p.abstract_text = std::move(*abstract);
  p.url = url->value_or("");
  p.source = paper::PaperSource::SemanticScholar;
  return std::move(p).build();
}

}  // namespace

// The error string is for faults of the answer as a whole: invalid JSON, no object at the top, or
// a "data" member that is missing or no array.
tl::expected<std::vector<Paper>, std::string> read_semantic_answer(std::string_view body) {
  auto read = sj::parse(body);
  if (!read) return tl::unexpected("expected one JSON value: " + read.error());
  auto answer = sj::Members::of(*read, "SemanticResp");
  if (!answer) return tl::unexpected(answer.error());
  auto data = answer->optional_array("data");
  if (!data) return tl::unexpected(data.error());
  if (*data == nullptr) return tl::unexpected(sj::missing_field("data"));
  return sj::read_each(**data, read_paper, [](std::size_t i, const std::string& error) {
    TRACE_WARN(kTarget, "skipping unreadable paper {}: {}", i, error);
  });
}

boost::asio::awaitable<Papers> SemanticEngine::search(std::string query, std::int64_t offset,
                                                      std::int64_t limit) const {
  const auto tag = fmt::format("[semantic-search]:offset={}, limit={}, query={}", offset, limit, query);
  TRACE_INFO(kTarget, "{} is starting", tag);
  // The service returns the members named in "fields", so a member newly used in read_paper has to
  // be added here too. Dropping "title" would make read_paper refuse each paper.
  EngineGet request{"semantic",
                    "send-semantic-search",
                    "semantic-text",
                    base_url_ + "/graph/v1/paper/search",
                    {{"fields", "paperId,title,abstract,authors,year,citationCount,venue,url,externalIds"},
                     {"query", query},
                     {"offset", std::to_string(offset)},
                     {"limit", std::to_string(limit)}}};
  auto text = co_await engine_get(std::move(request));
  if (!text) co_return tl::unexpected(std::move(text.error()));
  TRACE_INFO(kTarget, "{} is done", tag);
  auto papers = read_semantic_answer(*text);
  if (!papers) {
    auto error = SearchError::serialize("semantic-deserialize", std::move(papers.error()));
    // Logs the quoted body here because the returned error carries only the parse message.
    TRACE_ERROR(kTarget, "[semantic-search] raw response: {}\nerror: {}", outside::quote_body(*text), error.text());
    co_return tl::unexpected(std::move(error));
  }
  TRACE_INFO(kTarget, "{} deserialized successfully", tag);
  co_return std::move(*papers);
}

}  // namespace search::scholar::engine
