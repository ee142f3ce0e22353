#include "search/scholar_search/pubmed_search.hpp"

#include <limits>

#include "conf/service_urls.hpp"
#include "decimal.hpp"
#include "tracing/tracing.hpp"
#include "utils/regex.hpp"
#include "utils/strict_json.hpp"
#include "utils/utf8.hpp"

namespace search::scholar_search::pubmed_search {

namespace {

constexpr const char* kTarget = "search::scholar_search::pubmed_search";
constexpr std::string_view kArticleStart = "<PubmedArticle>";

// A signed 32-bit decimal: an optional sign and at least one digit, nothing else.

std::optional<std::string> first_group(const utils::regex::Regex& pattern, std::string_view piece) {
  auto m = pattern.first(piece);
  if (!m) return std::nullopt;
  auto g = m->group(1);
  return g ? std::optional<std::string>(std::string(*g)) : std::nullopt;
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && utils::utf8::is_blank(text.substr(i, 1))) ++i;
    std::size_t j = i;
    while (j < text.size() && !utils::utf8::is_blank(text.substr(j, 1))) ++j;
    if (j > i) out.emplace_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

PubmedArticle extract(std::string_view piece, const std::vector<utils::regex::Regex>& p) {
  PubmedArticle a;
  a.pmid = first_group(p[0], piece);
  a.article.article_title = first_group(p[1], piece);
  if (auto abstract = first_group(p[2], piece))
    a.article.abstract_texts = std::vector<std::string>{std::move(*abstract)};
  std::vector<Author> authors;
  for (const auto& m : p[3].find_all(piece)) {
    std::string name = std::string(m.group(2).value_or("")) + " " + std::string(m.group(1).value_or(""));
    auto w = words(utils::utf8::trim(name));
    Author author;
    if (!w.empty()) author.fore_name = w[0];
    if (w.size() > 1) author.last_name = w[1];
    authors.push_back(std::move(author));
  }
  if (!authors.empty()) a.article.author_list = std::move(authors);
  if (auto title = first_group(p[4], piece)) {
    Journal journal{std::move(title), std::nullopt};
    if (auto year = first_group(p[5], piece)) {
      if (auto n = read_i32_decimal(*year)) journal.year = std::to_string(*n);
    }
    a.article.journal = std::move(journal);
  }
  if (auto doi = first_group(p[6], piece)) a.article.electronic_locations.push_back({"doi", std::move(*doi)});
  return a;
}

}  // namespace

std::vector<PubmedArticle> parse_xml_response(std::string_view xml) {
  TRACE_DEBUG(kTarget, "Parsing XML response");
  std::vector<utils::regex::Regex> patterns;
  for (const char* pattern :
       {R"(<PMID[^>]*>(\d+)</PMID>)", R"(<ArticleTitle[^>]*>([^<]+)</ArticleTitle>)",
        R"(<AbstractText[^>]*>([^<]+)</AbstractText>)",
        R"(<Author[^>]*>.*?<LastName>([^<]+)</LastName>.*?<ForeName>([^<]+)</ForeName>.*?</Author>)",
        R"(<Title>([^<]+)</Title>)", R"(<Year>(\d{4})</Year>)",
        R"(<ELocationID[^>]*EIdType="doi"[^>]*>([^<]+)</ELocationID>)"})
    patterns.push_back(utils::regex::Regex::fixed(pattern));
  std::vector<PubmedArticle> articles;
  std::size_t at = xml.find(kArticleStart);
  while (at != std::string_view::npos) {
    const std::size_t begin = at + kArticleStart.size();
    const std::size_t next = xml.find(kArticleStart, begin);
    articles.push_back(
        extract(xml.substr(begin, next == std::string_view::npos ? std::string_view::npos : next - begin), patterns));
    at = next;
  }
  TRACE_INFO(kTarget, "Extracted {} articles from XML using regex parsing", articles.size());
  return articles;
}

std::string display_name(const Author& author) {
  if (author.fore_name && author.last_name) return *author.fore_name + " " + *author.last_name;
  if (author.fore_name) return *author.fore_name;
  if (author.last_name) return *author.last_name;
  return "Unknown Author";
}

Result<std::vector<std::string>> read_esearch_ids(std::string_view body) {
  namespace sj = utils::strict_json;
  auto root = sj::parse(body);
  if (!root) return tl::unexpected(general_error(root.error()));
  std::vector<std::string> ids;
  auto read_result = [&ids](std::size_t index, const sj::Value& v) -> sj::Result<void> {
    if (index != 0) return {};
    auto list = sj::read_string_list(v, "idlist");
    if (!list) return tl::unexpected(list.error());
    ids = std::move(*list);
    return {};
  };
  // Only the id list is used; the counts real answers carry are not required.
  auto read_response = [&](std::size_t, const sj::Value& v) -> sj::Result<void> {
    return sj::read_struct(v, "ESearchResult", {{"idlist"}, {"count", true}, {"retmax", true}, {"retstart", true}},
                           read_result);
  };
  auto done = sj::read_struct(*root, "ESearchResponse", {{"esearchresult"}}, read_response);
  if (!done) return tl::unexpected(general_error(done.error()));
  return ids;
}

PubMedPaper to_paper(PubmedArticle a) {
  PubMedPaper p;
  p.title = a.article.article_title.value_or("Unknown Title");
  if (a.article.author_list)
    for (const auto& author : *a.article.author_list) p.authors.push_back(display_name(author));
  p.pmid = a.pmid.value_or("");
  if (a.article.abstract_texts && !a.article.abstract_texts->empty()) {
    std::string joined;
    for (const auto& t : *a.article.abstract_texts) joined += (joined.empty() ? "" : " ") + t;
    p.abstract_text = std::move(joined);
  }
  if (a.article.journal) {
    p.journal = a.article.journal->title;
    if (a.article.journal->year) p.year = read_i32_decimal(*a.article.journal->year);
  }
  for (const auto& loc : a.article.electronic_locations) {
    if (loc.id_type != "doi") continue;
    p.doi = loc.value;
    break;
  }
  p.url = std::string(kPubMedPagePrefix) + p.pmid + "/";
  return p;
}

Result<PubMedRecommender> PubMedRecommender::create(RecommenderSettings settings) {
  TRACE_INFO(kTarget, "Initializing PubMedRecommender");
  return PubMedRecommender(conf::service_urls().ncbi_eutils + "/entrez/eutils", std::move(settings));
}

boost::asio::awaitable<Result<std::vector<PubMedPaper>>> PubMedRecommender::search_paper(std::string query,
                                                                                         std::uint64_t offset,
                                                                                         std::uint64_t limit) {
  TRACE_INFO(kTarget, "Searching for papers with query: {}", query);
  RetriedGet esearch{kTarget,
                     base_url_ + "/esearch.fcgi",
                     {{"db", "pubmed"},
                      {"term", query},
                      {"retmode", "json"},
                      {"retstart", std::to_string(offset)},
                      {"retmax", std::to_string(limit)},
                      {"usehistory", "y"}},
                     "Making JSON API request to {} with params: {}",
                     false,
                     settings_.clock};
  auto found = co_await get_with_retries(std::move(esearch));
  if (!found) co_return tl::unexpected(std::move(found.error()));
  auto ids = read_esearch_ids(*found);
  if (!ids) co_return tl::unexpected(std::move(ids.error()));
  if (ids->empty()) {
    TRACE_INFO(kTarget, "No papers found for query: {}", query);
    co_return std::vector<PubMedPaper>{};
  }
  TRACE_INFO(kTarget, "Found {} PMIDs in search results", ids->size());
  std::string joined;
  for (const auto& id : *ids) joined += (joined.empty() ? "" : ",") + id;
  RetriedGet efetch{kTarget,
                    base_url_ + "/efetch.fcgi",
                    {{"db", "pubmed"}, {"id", joined}, {"retmode", "xml"}, {"rettype", "abstract"}},
                    "Making XML API request to {} with params: {}",
                    true,
                    settings_.clock};
  auto records = co_await get_with_retries(std::move(efetch));
  if (!records) co_return tl::unexpected(std::move(records.error()));
  std::vector<PubMedPaper> papers;
  for (auto& article : parse_xml_response(*records)) {
    papers.push_back(to_paper(std::move(article)));
    graph_.add(papers.back().pmid, papers.back());
    TRACE_DEBUG(kTarget, "Added paper to graph: {}", papers.back().title);
  }
  co_return papers;
}

}  // namespace search::scholar_search::pubmed_search
