/*
 * Turns a text query into PubMed papers with two requests: esearch answers with JSON holding ids,
 * and efetch answers with XML holding the articles for those ids. Both go through
 * get_with_retries. The full record of each article is first cut down to a light PubmedArticle,
 * which to_paper then flattens into a PubMedPaper with defaults for missing parts. A failed
 * request or an unreadable id answer ends the search with an error, while an unreadable article
 * document gives a warning and no papers.
 */
#include "search/scholar_search/pubmed_search.hpp"

#include "conf/service_urls.hpp"
#include "decimal.hpp"
#include "search/scholar/esearch_engine.hpp"
#include "search/scholar/pubmed_records.hpp"
#include "tracing/tracing.hpp"
#include "utils/strict_json.hpp"
#include "utils/strict_json_members.hpp"
#include "utils/utf8.hpp"

namespace search::scholar_search::pubmed_search {

namespace {

constexpr const char* kTarget = "search::scholar_search::pubmed_search";

namespace records = scholar::engine::pubmed;

// Keeps absent and blank apart: text of only spaces comes back as an empty string, which still
// counts as present in light_record's checks.
std::optional<std::string> trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string(utils::utf8::trim(*text));
}

// Compares without regard to ASCII case or locale: "DOI" and "Doi" match, "pii" does not. The
// length test comes first to keep the three index reads in range.
bool is_doi_type(std::string_view type) {
  if (type.size() != 3) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(type[0]) == 'd' && lower(type[1]) == 'o' && lower(type[2]) == 'i';
}

// The light record of one article as the efetch reader gave it: the title's and every
// abstract section's text, whole author names (a group author by its collective name),
// the publication year and the DOI (the identifier list's before the electronic
// locations).
PubmedArticle light_record(records::PubmedArticle record) {
  auto& citation = record.medline_citation;
  auto& a = citation.article;
  PubmedArticle out;
  if (citation.pmid) out.pmid = std::move(citation.pmid->id);
  out.article.article_title = records::plain_text(a.article_title.pieces);
  if (a.abstract) {
    std::vector<std::string> sections;
    for (const auto& section : a.abstract->abstract_texts)
      if (auto text = records::plain_text(section.pieces); !text.empty()) sections.push_back(std::move(text));
    // Empty sections were dropped above, so to_paper never joins a blank piece. An abstract whose
    // sections are all empty still gives a list, which to_paper joins to an empty string.
    out.article.abstract_texts = std::move(sections);
  }
  if (a.author_list) {
    std::vector<Author> authors;
    for (const auto& author : a.author_list->authors) {
      Author light{trimmed(author.last_name), trimmed(author.fore_name)};
      // A collective name is used only when both personal names are absent, and it goes in
      // last_name so that display_name prints it alone. An author with none of the three is still
      // kept and shows as "Unknown Author".
      if (!light.last_name && !light.fore_name) light.last_name = trimmed(author.collective_name);
      authors.push_back(std::move(light));
    }
    if (!authors.empty()) out.article.author_list = std::move(authors);
  }
  const auto year = scholar::engine::publication_year(a);
  // The journal entry also carries the year, so it is made when either is known; a year found
  // without a journal is kept with no title.
  if (a.journal || year)
    out.article.journal = Journal{a.journal ? a.journal->title : std::nullopt,
                                  year ? std::optional<std::string>(std::to_string(*year)) : std::nullopt};
  if (record.pubmed_data && record.pubmed_data->article_id_list)
    for (auto& id : record.pubmed_data->article_id_list->article_ids)
      if (id.text && is_doi_type(id.id_type)) {
        // The type is written in lower case because to_paper compares it exactly, so an entry
        // typed "DOI" is still found there. Only the first such entry with text is taken.
        out.article.electronic_locations.push_back({"doi", std::move(id.text)});
        break;
      }
  // These must follow the identifier list's DOI, since to_paper stops at the first "doi" entry.
  // Their types are kept as read.
  for (auto& location : a.elocation_ids)
    out.article.electronic_locations.push_back({std::move(location.eid_type), std::move(location.text)});
  return out;
}

}  // namespace

std::vector<PubmedArticle> parse_xml_response(std::string_view xml) {
  TRACE_DEBUG(kTarget, "Parsing XML response");
  std::vector<PubmedArticle> articles;
  auto set = records::read_pubmed_article_set(xml);
  if (set) {
    articles.reserve(set->articles.size());
    for (auto& record : set->articles) articles.push_back(light_record(std::move(record)));
  } else {
    // An unreadable document is no error to the caller: the list stays empty and search_paper then
    // succeeds with no papers.
    TRACE_WARN(kTarget, "Unreadable efetch document: {}", set.error());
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
  // Only the id list is used; the counts real answers carry are not required. A term the
  // service cannot search is answered with its message under "ERROR" instead of the list.
  auto read_response = [&](std::size_t, const sj::Value& v) -> sj::Result<void> {
    // The refusal is looked for before the struct is read, since such an answer has no id list and
    // would otherwise fail for lacking it. If the members cannot be taken from the value, this
    // step is passed over and read_struct judges it.
    if (auto members = sj::Members::of(v, "ESearchResult"))
      if (auto refusal = members->get_optional("ERROR", sj::read_string); refusal && *refusal)
        return tl::unexpected("esearch error: " + **refusal);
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
  if (a.article.abstract_texts) {
    std::string joined;
    // The space goes in only once there is text before it, so "Aims." and "Results." become "Aims.
    // Results."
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
  // offset and limit travel as retstart and retmax, so the service does the paging and the efetch
  // below asks only for the ids of that one page.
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
                     settings_.clock,
                     true};
  auto found = co_await get_with_retries(std::move(esearch));
  if (!found) co_return tl::unexpected(std::move(found.error()));
  auto ids = read_esearch_ids(*found);
  if (!ids) co_return tl::unexpected(std::move(ids.error()));
  // An empty id list ends the search here as a success, so efetch is never asked with an empty id
  // parameter.
  if (ids->empty()) {
    TRACE_INFO(kTarget, "No papers found for query: {}", query);
    co_return std::vector<PubMedPaper>{};
  }
  TRACE_INFO(kTarget, "Found {} PMIDs in search results", ids->size());
  std::string joined;
  // Ids 11 and 22 are sent as "11,22", so a single request asks for all the articles.
  for (const auto& id : *ids) joined += (joined.empty() ? "" : ",") + id;
  RetriedGet efetch{kTarget,
                    base_url_ + "/efetch.fcgi",
                    {{"db", "pubmed"}, {"id", joined}, {"retmode", "xml"}, {"rettype", "abstract"}},
                    "Making XML API request to {} with params: {}",
                    true,
                    settings_.clock,
                    true};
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
