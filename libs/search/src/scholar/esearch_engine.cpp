#include "search/scholar/esearch_engine.hpp"


#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "../xml_events.hpp"
#include "engine_request.hpp"
#include "search/scholar_search/pubmed_search.hpp"
#include "../scholar_search/decimal.hpp"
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

// Fills records from the element path; mixed content (titles, abstracts) keeps the text
// of any inline markup.
class ArticleSetReader : public xml::Handler {
 public:
  std::vector<PubmedRecord> records;

  void start(std::string_view name, const xml::Attributes& attributes) override {
    path_.emplace_back(name);
    text_.clear();
    if (name == "PubmedArticle") {
      current_.emplace();
      has_article_ = false;
    }
    if (!current_) return;
    if (name == "Article" && parent_is("MedlineCitation")) has_article_ = true;
    if (name == "Author" && parent_is("AuthorList")) current_->authors.emplace_back();
    if (name == "AbstractText" && parent_is("Abstract")) current_->abstract_texts.emplace_back();
    if (name == "ArticleId" && parent_is("ArticleIdList")) {
      PubmedRecord::ArticleId id;
      for (const auto& [key, value] : attributes)
        if (key == "IdType") id.id_type = std::string(value);
      current_->article_ids.push_back(std::move(id));
    }
  }

  void text(std::string_view segment) override {
    if (!current_) return;
    auto run = std::string(utils::utf8::trim(segment));
    if (within("ArticleTitle")) current_->title += run;
    else if (within("AbstractText") && !current_->abstract_texts.empty()) current_->abstract_texts.back() += run;
    else text_ += segment;
  }

  void end(std::string_view name) override {
    if (current_) close(name);
    if (!path_.empty()) path_.pop_back();
    text_.clear();
  }

 private:
  bool parent_is(std::string_view name) const { return path_.size() >= 2 && path_[path_.size() - 2] == name; }
  bool within(std::string_view name) const { return std::find(path_.begin(), path_.end(), name) != path_.end(); }
  std::string trimmed() const { return std::string(utils::utf8::trim(text_)); }

  void close(std::string_view name) {
    auto& r = *current_;
    if (name == "PubmedArticle") {
      if (has_article_) records.push_back(std::move(r));
      else TRACE_WARN(kTarget, "skipping a PubmedArticle without an Article element");
      current_.reset();
    } else if (parent_is("Author") && !r.authors.empty()) {
      if (name == "ForeName") r.authors.back().fore_name = trimmed();
      if (name == "LastName") r.authors.back().last_name = trimmed();
      if (name == "CollectiveName") r.authors.back().collective_name = trimmed();
    } else if (name == "Year" && parent_is("ArticleDate")) {
      r.article_date_year = trimmed();
    } else if (name == "Year" && parent_is("PubDate")) {
      r.pub_date_year = trimmed();
    } else if (name == "MedlineDate" && parent_is("PubDate")) {
      r.medline_date = trimmed();
    } else if (name == "ArticleId" && parent_is("ArticleIdList") && !r.article_ids.empty()) {
      if (!text_.empty()) r.article_ids.back().text = text_;
    } else if (name == "ELocationID" && parent_is("Article")) {
      if (!trimmed().empty()) r.elocation_ids.push_back(trimmed());
    }
  }

  std::vector<std::string> path_;
  std::optional<PubmedRecord> current_;
  bool has_article_ = false;
  std::string text_;
};

}  // namespace

tl::expected<std::vector<PubmedRecord>, std::string> read_pubmed_article_set(std::string_view xml) {
  ArticleSetReader reader;
  xml::Options options;
  options.cdata_text = true;
  options.open_elements_at_end_ok = false;
  auto done = xml::read(xml, reader, options);
  if (!done) return tl::unexpected(done.error().text());
  return std::move(reader.records);
}

std::optional<std::int32_t> publication_year(const PubmedRecord& r) {
  if (r.article_date_year && !r.article_date_year->empty())
    if (auto y = scholar_search::read_i32_decimal(*r.article_date_year)) return y;
  if (r.pub_date_year)
    if (auto y = scholar_search::read_i32_decimal(*r.pub_date_year)) return y;
  if (r.medline_date && r.medline_date->size() >= 4) return scholar_search::read_i32_decimal(r.medline_date->substr(0, 4));
  return std::nullopt;
}

Paper to_paper(PubmedRecord r) {
  Paper p;
  p.title = std::move(r.title);
  for (const auto& a : r.authors)
    p.authors.push_back(a.last_name.empty() && a.fore_name.empty() ? a.collective_name : a.fore_name + " " + a.last_name);
  p.year = publication_year(r);
  using K = paper::PaperId::Kind;
  for (auto& id : r.article_ids) {
    if (!id.text) continue;
    const auto type = lower(id.id_type);
    const K kind = type == "pubmed" ? K::PubMed : type == "doi" ? K::Doi : type == "pii" ? K::Pii : type == "pmc" ? K::Pmc : K::Other;
    p.paper_id.push_back({kind, std::move(*id.text)});
  }
  std::string abstract;
  for (const auto& t : r.abstract_texts) abstract += (abstract.empty() || t.empty() ? "" : " ") + t;
  p.abstract_text = std::move(abstract);
  if (!p.paper_id.empty()) p.url = p.paper_id.front().url();
  p.cites_ids = std::move(r.elocation_ids);
  p.source = paper::PaperSource::PubMed;
  return std::move(p).build();
}

boost::asio::awaitable<Papers> ESearchEngine::search(std::string query, std::int64_t offset, std::int64_t limit) const {
  TRACE_INFO(kTarget, "[esearch-esearch]:offset={}, limit={}, query={} is starting", offset, limit, query);
  EngineGet esearch{"esearch_pubmed", "send-esearch", "esearch-deserialize", base_url_ + "/esearch.fcgi",
                    {{"retmode", "json"},
                     {"usehistory", "y"},
                     {"db", db_},
                     {"term", query},
                     {"retstart", std::to_string(offset)},
                     {"retmax", std::to_string(limit)}}};
  auto found = co_await engine_get(std::move(esearch));
  if (!found) co_return tl::unexpected(std::move(found.error()));
  auto ids = scholar_search::pubmed_search::read_esearch_ids(*found);
  if (!ids) co_return tl::unexpected(SearchError::request("esearch_pubmed", "esearch-deserialize", ids.error().text()));
  TRACE_INFO(kTarget, "[esearch-esearch]: offset={}, limit={}, query={} id list is deserialized", offset, limit, query);
  std::string joined;
  for (const auto& id : *ids) joined += (joined.empty() ? "" : ",") + id;
  TRACE_INFO(kTarget, "search `{}` result: [{}]", query, joined);
  if (ids->empty()) co_return std::vector<Paper>{};
  EngineGet efetch{"esearch_pubmed", "send-efetch", "read-response", base_url_ + "/efetch.fcgi",
                   {{"db", db_}, {"retmode", "xml"}, {"rettype", "abstract"}, {"id", joined}}};
  auto text = co_await engine_get(std::move(efetch));
  if (!text) co_return tl::unexpected(std::move(text.error()));
  TRACE_INFO(kTarget, "[esearch-efetch]: read response successfully");
  auto records = read_pubmed_article_set(*text);
  if (!records) co_return tl::unexpected(SearchError::xml("esearch_pubmed", std::move(records.error())));
  TRACE_INFO(kTarget, "[esearch-efetch]: {} deserialized successfully", db_);
  std::vector<Paper> papers;
  papers.reserve(records->size());
  for (auto& r : *records) papers.push_back(to_paper(std::move(r)));
  co_return papers;
}

}  // namespace search::scholar::engine
