/*
 * Queries Google Scholar through SerpAPI and turns the JSON answer into papers. search_paper sends
 * the request through get_with_retries, parses the body and passes it to read_organic_results,
 * which reads each entry on its own: an unreadable entry is logged and skipped, while an answer
 * malformed as a whole is an error. The papers are also added to the recommender's graph under
 * their ids. A separate function reshapes a paper into a web search result.
 */
#include "search/scholar_search/serp_search.hpp"

#include "conf/service_urls.hpp"
#include "tracing/tracing.hpp"
#include "utils/strict_json_members.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace search::scholar_search::serp_search {

namespace sj = utils::strict_json;

namespace {

constexpr const char* kTarget = "search::scholar_search::serp_search";

// Expands to two statements: it declares var in the enclosing scope and returns its error from the
// enclosing function. It therefore needs a braced block and a name not yet used there. var is
// still a Result afterwards, so **info below takes one step to the optional record and one to the
// record itself.
#define SERP_TRY(var, expr) \
  auto var = (expr); \
  if (!var) return tl::unexpected(std::move(var.error()))

// Accepts two forms of entry, a bare string or an object with a name. An object without a name
// adds an empty string, so the list keeps one item per author; an entry of another form fails the
// whole search result, not just that author.
sj::Result<std::vector<std::string>> author_names(const sj::Members& info) {
  std::vector<std::string> names;
  SERP_TRY(authors, info.optional_array("authors"));
  // A null pointer stands for an absent field, which is no error and gives an empty list.
  if (*authors == nullptr) return names;
  for (const auto& a : **authors) {
    if (const auto* text = a.as_string()) {
      names.push_back(*text);
      continue;
    }
    auto author = sj::Members::of(a, "AuthorInfo");
    auto name = author ? author->get_optional("name", sj::read_string)
                       : sj::Result<std::optional<std::string>>(tl::unexpect, "");
    if (!name) return tl::unexpected(std::string("data did not match any variant of untagged enum AuthorInfo"));
    names.push_back(name->value_or(""));
  }
  return names;
}

sj::Result<Paper> read_result(const sj::Value& value) {
  SERP_TRY(r, sj::Members::of_fields(value, "ScholarResult",
                                     {"title", "publication_info", "inline_links", "result_id", "snippet", "link"}));
  Paper p;
  SERP_TRY(title, r->get_optional("title", sj::read_string));
  SERP_TRY(id, r->get_optional("result_id", sj::read_string));
  SERP_TRY(snippet, r->get_optional("snippet", sj::read_string));
  SERP_TRY(link, r->get_optional("link", sj::read_string));
  SERP_TRY(info, r->optional_record("publication_info", "PublicationInfo", {"authors", "year"}));
  SERP_TRY(links, r->optional_record("inline_links", "InlineLinks", {"cited_by", "references"}));
  p.title = title->value_or("");
  p.paper_id = id->value_or("");
  p.abstract_text = std::move(*snippet);
  p.url = std::move(*link);
  if (*info) {
    SERP_TRY(names, author_names(**info));
    SERP_TRY(year, (*info)->get_optional("year", sj::read_i32));
    p.authors = std::move(*names);
    p.year = *year;
  }
  if (*links) {
    SERP_TRY(references, (*links)->optional_record("references", "References", {"link"}));
    if (*references) {
      // Reading it still has an effect: a link that cannot be read as a string fails the entry.
      SERP_TRY(references_link, (*references)->get_optional("link", sj::read_string));  // read, not kept
    }
    SERP_TRY(cited, (*links)->optional_record("cited_by", "CitedBy", {"total", "cites_id"}));
    if (*cited) {
      SERP_TRY(total, (*cited)->get_optional("total", sj::read_i32));
      SERP_TRY(cites, (*cited)->get_optional("cites_id", sj::read_string));
      // A cited_by record without a total counts as 0 citations; with no such record the field
      // keeps the value a new Paper has.
      p.citations = total->value_or(0);
      p.cites_id = std::move(*cites);
    }
  }
  return p;
}

}  // namespace

Result<std::vector<Paper>> read_organic_results(const sj::Value& value) {
  // Read as a map of members: a key given twice keeps its last value.
  const sj::Value kept = sj::last_value_wins(value);
  auto answer = sj::Members::of_fields(kept, "ScholarResponse", {"organic_results"});
  if (!answer) return tl::unexpected(general_error(answer.error()));
  auto results = answer->optional_array("organic_results");
  if (!results) return tl::unexpected(general_error(results.error()));
  // An answer without organic_results is a success with no papers, whereas one that cannot be read
  // as an array is an error above.
  if (*results == nullptr) return std::vector<Paper>();
  TRACE_INFO(kTarget, "Found {} papers in search results", (*results)->size());
  // With ten entries of which one is unreadable, nine papers come back, though the line above has
  // logged ten.
  return sj::read_each(**results, read_result, [](std::size_t i, const std::string& error) {
    TRACE_WARN(kTarget, "Skipping unreadable search result {}: {}", i, error);
  });
}

ScholarRecommender::ScholarRecommender(std::string api_key, std::string base_url, RecommenderSettings settings)
    : api_key_(std::move(api_key)), base_url_(std::move(base_url)), settings_(std::move(settings)) {}

Result<ScholarRecommender> ScholarRecommender::create(std::string api_key, RecommenderSettings settings) {
  TRACE_INFO(kTarget, "Initializing ScholarRecommender");
  return ScholarRecommender(std::move(api_key), conf::service_urls().serpapi + "/search.json", std::move(settings));
}

boost::asio::awaitable<Result<std::vector<Paper>>> ScholarRecommender::search_paper(std::string query,
                                                                                    std::uint64_t start,
                                                                                    std::uint64_t num) {
  TRACE_INFO(kTarget, "Searching for papers with query: {}", query);
  // The key goes under "api_key", the name key_hint looks for to tell a refused key from a missing
  // one. It is marked as required, so an empty key takes the missing-key path.
  RetriedGet request{kTarget,
                     base_url_,
                     {{"engine", "google_scholar"},
                      {"q", query},
                      {"api_key", api_key_},
                      {"start", std::to_string(start)},
                      {"num", std::to_string(num)},
                      {"as_vis", "1"}},
                     "Making API request to {} with params: {}",
                     false,
                     settings_.clock,
                     false,
                     RetriedGet::Key{"Google Scholar service (SerpAPI)", "SERPAPI_KEY", true}};
  auto body = co_await get_with_retries(std::move(request));
  if (!body) co_return tl::unexpected(std::move(body.error()));
  auto answer = sj::parse(*body);
  if (!answer) co_return tl::unexpected(general_error("error decoding response body: expected JSON"));
  auto papers = read_organic_results(*answer);
  if (!papers) co_return papers;
  for (const auto& p : *papers) {
    graph_.add(p.paper_id, p);
    TRACE_DEBUG(kTarget, "Added paper to graph: {}", p.title);
  }
  co_return papers;
}

}  // namespace search::scholar_search::serp_search

namespace search::web_search {

WebSearchResult from_serp_paper(scholar_search::serp_search::Paper paper) {
  // Must be taken before the abstract is moved out below. A paper without an abstract gets an
  // empty description.
  std::string description = paper.abstract_text ? std::string(utils::utf8::prefix(*paper.abstract_text, 25)) : "";
  // The id is new on each call, so converting the same paper twice gives two results with
  // different ids.
  return WebSearchResult{std::move(paper.title),         paper.url.value_or(""), std::move(description),
                         std::move(paper.abstract_text), utils::uuid::v4(),      WebType::SerpContent};
}

}  // namespace search::web_search
