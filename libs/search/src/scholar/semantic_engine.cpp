#include <limits>
#include <unordered_set>

#include "../outside_http.hpp"
#include "../scholar_search/json_fields.hpp"
#include "engine_request.hpp"
#include "search/scholar/engine.hpp"
#include "tracing/tracing.hpp"
#include "utils/strict_json.hpp"

namespace search::scholar::engine {

namespace {

constexpr const char* kTarget = "search::scholar::engine::semantic";
namespace jf = scholar_search::json_fields;
using paper::PaperId;

#define SEMANTIC_TRY(var, expr) \
  auto var = (expr);            \
  if (!var) return tl::unexpected(std::move(var.error()))

jf::Read<std::optional<std::int64_t>> i64(const nlohmann::json& object, std::string_view key) {
  const auto* v = jf::member(object, key);
  if (v == nullptr) return std::nullopt;
  if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    return tl::unexpected("invalid value: " + jf::describe(*v) + ", expected i64");
  if (!v->is_number_integer()) return tl::unexpected(jf::invalid_type(*v, "i64"));
  return v->get<std::int64_t>();
}

std::int32_t clamp_i32(std::int64_t v, std::int32_t outside) {
  return v < INT32_MIN || v > INT32_MAX ? outside : static_cast<std::int32_t>(v);
}

jf::Read<std::vector<PaperId>> paper_ids(const nlohmann::json* ids, const std::string& paper_id) {
  std::vector<PaperId> out;
  auto add = [&out](PaperId::Kind kind, std::string text) {
    PaperId id{kind, std::move(text)};
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(std::move(id));
  };
  if (ids == nullptr) {
    if (!paper_id.empty()) add(PaperId::Kind::Other, paper_id);
    return out;
  }
  using K = PaperId::Kind;
  for (auto [key, kind] : {std::pair{"ArXiv", K::Arxiv}, {"DOI", K::Doi}, {"PubMed", K::PubMed}, {"PubMedCentral", K::Pmc}}) {
    SEMANTIC_TRY(v, jf::text(*ids, key));
    if (*v) add(kind, **v);
  }
  if (!paper_id.empty()) add(K::Other, paper_id);
  for (const char* key : {"DBLP", "ACL"}) {
    SEMANTIC_TRY(v, jf::text(*ids, key));
    if (*v) add(K::Other, **v);
  }
  SEMANTIC_TRY(corpus, i64(*ids, "corpus_id"));
  if (*corpus) add(K::Other, std::to_string(**corpus));
  return out;
}

jf::Read<Paper> read_paper(const nlohmann::json& d) {
  if (!d.is_object()) return tl::unexpected(jf::invalid_type(d, "struct SemanticData"));
  SEMANTIC_TRY(paper_id, jf::text(d, "paperId"));
  SEMANTIC_TRY(external, jf::record(d, "externalIds", "ExternalIds"));
  SEMANTIC_TRY(url, jf::text(d, "url"));
  SEMANTIC_TRY(title, jf::text(d, "title"));
  SEMANTIC_TRY(year, i64(d, "year"));
  SEMANTIC_TRY(citations, i64(d, "citationCount"));
  SEMANTIC_TRY(authors, jf::list(d, "authors"));
  SEMANTIC_TRY(abstract, jf::text(d, "abstract"));
  if (!*title) return tl::unexpected(std::string("missing field `title`"));
  Paper p;
  p.title = std::move(**title);
  if (*authors != nullptr) {
    for (const auto& a : **authors) {
      SEMANTIC_TRY(name, jf::text(a, "name"));
      p.authors.push_back(name->value_or(""));
    }
  }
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

tl::expected<std::vector<Paper>, std::string> read_semantic_answer(std::string_view body) {
  auto read = utils::strict_json::parse_json(body);
  if (!read) return tl::unexpected("expected one JSON value: " + read.error());
  auto& answer = *read;
  if (!answer.is_object()) return tl::unexpected(jf::invalid_type(answer, "struct SemanticResp"));
  auto data = jf::list(answer, "data");
  if (!data) return tl::unexpected(data.error());
  if (*data == nullptr) return tl::unexpected(std::string("missing field `data`"));
  std::vector<Paper> papers;
  for (std::size_t i = 0; i < (*data)->size(); ++i) {
    auto p = read_paper((**data)[i]);
    if (!p) {
      TRACE_WARN(kTarget, "skipping unreadable paper {}: {}", i, p.error());
      continue;
    }
    papers.push_back(std::move(*p));
  }
  return papers;
}

boost::asio::awaitable<Papers> SemanticEngine::search(std::string query, std::int64_t offset,
                                                      std::int64_t limit) const {
  const auto tag = fmt::format("[semantic-search]:offset={}, limit={}, query={}", offset, limit, query);
  TRACE_INFO(kTarget, "{} is starting", tag);
  EngineGet request{"semantic", "send-semantic-search", "semantic-text", base_url_ + "/graph/v1/paper/search",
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
    TRACE_ERROR(kTarget, "[semantic-search] raw response: {}\nerror: {}", outside::quote_body(*text), error.text());
    co_return tl::unexpected(std::move(error));
  }
  TRACE_INFO(kTarget, "{} deserialized successfully", tag);
  co_return std::move(*papers);
}

}  // namespace search::scholar::engine
