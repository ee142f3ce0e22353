#include <unordered_set>

#include "../scholar_search/json_fields.hpp"
#include "conf/config.hpp"
#include "conf/service_urls.hpp"
#include "engine_request.hpp"
#include "search/scholar/engine.hpp"
#include "tracing/tracing.hpp"
#include "utils/regex.hpp"
#include "utils/strict_json.hpp"

namespace search::scholar::engine {

namespace {

constexpr const char* kTarget = "search::scholar::engine::serp";
namespace jf = scholar_search::json_fields;
using paper::PaperId;

std::string text_of(const nlohmann::json& object, std::string_view key) {
  const auto* v = jf::member(object, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

}  // namespace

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
    for (char c : digits) ascii = ascii && c >= '0' && c <= '9';
    if (!ascii) continue;
    for (char c : digits) year = year * 10 + (c - '0');
    if (year >= 1900 && year <= 2100) candidates.push_back({m.start(), year});
  }
  if (candidates.empty()) return std::nullopt;
  const auto separator = summary.rfind(" - ");
  if (separator != std::string_view::npos) {
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it)
      if (it->at < separator) return it->year;
  }
  return candidates.back().year;
}

Paper from_organic_result(const nlohmann::json& r) {
  Paper p;
  p.title = text_of(r, "title");
  const auto* info = jf::member(r, "publication_info");
  if (info != nullptr && info->is_object()) {
    if (const auto* authors = jf::member(*info, "authors"); authors != nullptr && authors->is_array())
      for (const auto& a : *authors) p.authors.push_back(text_of(a, "name"));
  }
  std::vector<PaperId> ids;
  auto add = [&ids](PaperId id) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
  };
  add(PaperId::from_str(text_of(r, "link")));
  if (const auto* resources = jf::member(r, "resources"); resources != nullptr && resources->is_array())
    for (const auto& res : *resources) add(PaperId::from_str(text_of(res, "link")));
  add(PaperId{PaperId::Kind::Other, text_of(r, "result_id")});
  if (info != nullptr) p.year = extract_year_from_summary(text_of(*info, "summary"));
  if (!p.year) {
    for (const auto& id : ids) {
      if (id.kind != PaperId::Kind::Arxiv || id.text.size() < 4) continue;
      const char a = id.text[0], b = id.text[1];
      const bool digits = a >= '0' && a <= '9' && b >= '0' && b <= '9';
      const bool signed_digit = (a == '+' || a == '-') && b >= '0' && b <= '9';
      if (!digits && !signed_digit) continue;
      const int n = digits ? (a - '0') * 10 + (b - '0') : (a == '-' ? -(b - '0') : b - '0');
      p.year = 2000 + n;
      break;
    }
  }
  const auto* links = jf::member(r, "inline_links");
  const auto* cited = links != nullptr ? jf::member(*links, "cited_by") : nullptr;
  if (cited != nullptr && cited->is_object()) {
    if (const auto* total = jf::member(*cited, "total"); total != nullptr && total->is_number_integer())
      p.citations = static_cast<std::int32_t>(static_cast<std::uint32_t>(total->get<std::int64_t>()));
    p.cites_ids = {text_of(*cited, "cites_id")};
  }
  p.paper_id = std::move(ids);
  p.abstract_text = text_of(r, "snippet");
  p.url = text_of(r, "link");
  p.source = paper::PaperSource::GoogleScholar;
  return std::move(p).build();
}

SerpEngine::SerpEngine()
    : api_key_(conf::config()->serpapi_key.value_or("")), base_url_(conf::service_urls().serpapi + "/search.json") {}

boost::asio::awaitable<Papers> SerpEngine::search(std::string query, std::int64_t offset, std::int64_t limit) const {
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
  auto answer = utils::strict_json::parse_json(*text).value_or(nlohmann::json());
  const nlohmann::json* results = answer.is_object() ? jf::member(answer, "organic_results") : nullptr;
  if (results == nullptr || !results->is_array())
    co_return tl::unexpected(
        SearchError::request("serp", "serp-deserialize", "the answer holds no organic_results list"));
  std::vector<Paper> papers;
  for (const auto& r : *results) {
    if (!r.is_object()) {
      TRACE_WARN(kTarget, "skipping an organic result that is no object");
      continue;
    }
    papers.push_back(from_organic_result(r));
  }
  co_return papers;
}

}  // namespace search::scholar::engine
