/*
 * Searches an NCBI database in two dependent requests and turns the records into papers. The first
 * request yields a list of ids as JSON, the second fetches the abstracts of those ids as XML,
 * which the pubmed reader parses and to_paper converts one record at a time. Both go through
 * engine_get with the E-utilities flag set. A failure at any step ends the search with an error,
 * so papers come back only after both answers were read.
 */
#include "search/scholar/esearch_engine.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "../scholar_search/decimal.hpp"
#include "engine_request.hpp"
#include "search/kb_search/types.hpp"
#include "search/scholar_search/pubmed_search.hpp"
#include "tracing/tracing.hpp"
#include "utils/utf8.hpp"

namespace search::scholar::engine {

namespace {

constexpr const char* kTarget = "search::scholar::engine::esearch";

std::string lower(std::string_view text) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string trimmed(const std::optional<std::string>& text) {
  return text ? std::string(utils::utf8::trim(*text)) : std::string();
}

// A forename selects the personal form, then a last name alone, then a collective name. With none
// of the three the result is nullopt, and to_paper leaves that author out.
std::optional<std::string> author_name(const pubmed::Author& a) {
  if (a.fore_name) return trimmed(a.fore_name) + " " + trimmed(a.last_name);
  if (a.last_name) return trimmed(a.last_name);
  if (a.collective_name) return trimmed(a.collective_name);
  return std::nullopt;
}

}  // namespace

// Tries the article date, then the journal issue's year, then the issue's free-form date. A year
// that can't be read as a number falls through to the next source instead of ending the search for
// one.
std::optional<std::int32_t> publication_year(const pubmed::Article& a) {
  if (a.article_date && !a.article_date->year.empty())
    if (auto y = scholar_search::read_i32_decimal(a.article_date->year)) return y;
  if (!a.journal) return std::nullopt;
  const auto& date = a.journal->journal_issue.pub_date;
  if (date.year)
    if (auto y = scholar_search::read_i32_decimal(*date.year)) return y;
  // The first four characters have to be the year: "1998 Dec-1999 Jan" gives 1998. The size check
  // keeps shorter text from being read as a year.
  if (date.medline_date && date.medline_date->size() >= 4)
    return scholar_search::read_i32_decimal(date.medline_date->substr(0, 4));
  return std::nullopt;
}

// Takes the record by value because id and location texts are moved out of it.
Paper to_paper(pubmed::PubmedArticle record) {
  auto& a = record.medline_citation.article;
  Paper p;
  p.title = pubmed::plain_text(a.article_title.pieces);
  if (a.author_list)
    for (const auto& author : a.author_list->authors)
      if (auto name = author_name(author)) p.authors.push_back(std::move(*name));
  p.year = publication_year(a);
  using K = paper::PaperId::Kind;
  if (record.pubmed_data && record.pubmed_data->article_id_list)
    for (auto& id : record.pubmed_data->article_id_list->article_ids) {
      if (!id.text) continue;
      const auto type = lower(id.id_type);
      const K kind = type == "pubmed" ? K::PubMed
                     : type == "doi"  ? K::Doi
                     : type == "pii"  ? K::Pii
                     : type == "pmc"  ? K::Pmc
                                      : K::Other;
      p.paper_id.push_back({kind, std::move(*id.text)});
    }
  // Labelled sections (background, methods, ...) run on as one text.
  std::string abstract;
  if (a.abstract)
    for (const auto& section : a.abstract->abstract_texts) {
      auto t = pubmed::plain_text(section.pieces);
      // The blank goes only between two non-empty texts: "A", "" and "B" give "A B".
      abstract += (abstract.empty() || t.empty() ? "" : " ") + t;
    }
  p.abstract_text = std::move(abstract);
  // The link comes from the first id kept, in the record's own order, whatever its kind. With no
  // ids url stays unset.
  if (!p.paper_id.empty()) p.url = p.paper_id.front().url();
  for (auto& location : a.elocation_ids)
    if (location.text) p.cites_ids.push_back(std::move(*location.text));
  p.source = paper::PaperSource::PubMed;
  return std::move(p).build();
}

boost::asio::awaitable<Papers> ESearchEngine::search(std::string query, std::int64_t offset, std::int64_t limit) const {
  TRACE_INFO(kTarget, "[esearch-esearch]:offset={}, limit={}, query={} is starting", offset, limit, query);
  EngineGet esearch{"esearch_pubmed",
                    "send-esearch",
                    "esearch-deserialize",
                    base_url_ + "/esearch.fcgi",
                    {{"retmode", "json"},
                     {"usehistory", "y"},
                     {"db", db_},
                     {"term", query},
                     {"retstart", std::to_string(offset)},
                     {"retmax", std::to_string(limit)}},
                    true};
  auto found = co_await engine_get(std::move(esearch));
  if (!found) co_return tl::unexpected(std::move(found.error()));
  auto ids = scholar_search::pubmed_search::read_esearch_ids(*found);
  // Unreadable JSON gets the same step label as a body that breaks off, since both mean the id
  // list couldn't be read.
  if (!ids) co_return tl::unexpected(SearchError::request("esearch_pubmed", "esearch-deserialize", ids.error().text()));
  TRACE_INFO(kTarget, "[esearch-esearch]: offset={}, limit={}, query={} id list is deserialized", offset, limit, query);
  const auto listed = kb_search::debug_texts(*ids);
  TRACE_INFO(kTarget, "[esearch-esearch]: result EsearchResult {{ idlist: {} }}", listed);
  TRACE_INFO(kTarget, "search `{}` result: {}", query, listed);
  // Finding nothing is a success with no papers; returning here also avoids an efetch with an
  // empty id parameter.
  if (ids->empty()) co_return std::vector<Paper>{};
  std::string joined;
  // Ids 12 and 34 become "12,34", so one request fetches them all.
  for (const auto& id : *ids) joined += (joined.empty() ? "" : ",") + id;
  EngineGet efetch{"esearch_pubmed",
                   "send-efetch",
                   "read-response",
                   base_url_ + "/efetch.fcgi",
                   {{"db", db_}, {"retmode", "xml"}, {"rettype", "abstract"}, {"id", joined}},
                   true};
  auto text = co_await engine_get(std::move(efetch));
  if (!text) co_return tl::unexpected(std::move(text.error()));
  TRACE_INFO(kTarget, "[esearch-efetch]: read response successfully");
  auto set = pubmed::read_pubmed_article_set(*text);
  if (!set) co_return tl::unexpected(SearchError::xml("esearch_pubmed", std::move(set.error())));
  TRACE_INFO(kTarget, "[esearch-efetch]: {} deserialized successfully", db_);
  std::vector<Paper> papers;
  papers.reserve(set->articles.size());
  for (auto& article : set->articles) papers.push_back(to_paper(std::move(article)));
  co_return papers;
}

}  // namespace search::scholar::engine
