#include "search/scholar_search/arxiv_search.hpp"

#include "../arxiv_error_entry.hpp"
#include "../xml_events.hpp"
#include "conf/service_urls.hpp"
#include "tracing/tracing.hpp"
#include "utils/utf8.hpp"

namespace search::scholar_search::arxiv_search {

namespace {

constexpr const char* kTarget = "search::scholar_search::arxiv_search";
constexpr const char* kPdfPrefix = "http://arxiv.org/pdf/";

class FeedReader : public xml::Handler {
 public:
  std::vector<ArxivPaper> papers;
  std::optional<std::string> service_error;

  void start(std::string_view name, const xml::Attributes& attributes) override {
    if (name == "entry") {
      open_ = true;
      paper_ = ArxivPaper{};
      authors_.clear();
      categories_.clear();
    } else if (name == "category" && open_) {
      for (const auto& [key, value] : attributes)
        if (key == "term") categories_.emplace_back(utils::utf8::trim(value));
    }
    stack_.emplace_back(name);
  }

  void text(std::string_view segment) override {
    auto trimmed = utils::utf8::trim(segment);
    if (!trimmed.empty()) current_ = std::string(trimmed);
  }

  void end(std::string_view name) override {
    if (!stack_.empty()) stack_.pop_back();
    if (open_) close(name);
    current_.clear();
  }

 private:
  void close(std::string_view name) {
    const std::string& t = current_;
    if (name == "id") {
      paper_.id = t;
      auto slash = t.rfind('/');
      std::string segment = slash == std::string::npos ? t : t.substr(slash + 1);
      paper_.paper_id = segment;
      paper_.arxiv_id = segment;
      paper_.pdf_url = kPdfPrefix + segment + ".pdf";
    } else if (name == "title") {
      paper_.title = t;
    } else if (name == "summary") {
      paper_.summary = t;
    } else if (name == "published") {
      paper_.published = t;
    } else if (name == "updated") {
      paper_.updated = t;
    } else if (name == "name") {
      if (!stack_.empty() && stack_.back() == "author") authors_.push_back(t);
    } else if (name == "entry") {
      open_ = false;
      if (arxiv::is_error_entry(paper_.title, authors_)) {
        service_error = arxiv::error_text(paper_.summary.value_or(""));
        return;
      }
      paper_.authors = authors_;
      paper_.categories = categories_;
      TRACE_DEBUG(kTarget, "Parsed ArXiv paper: {}", paper_.title);
      papers.push_back(std::move(paper_));
    }
  }

  bool open_ = false;
  ArxivPaper paper_;
  std::vector<std::string> authors_;
  std::vector<std::string> categories_;
  std::vector<std::string> stack_;
  std::string current_;
};

}  // namespace

Result<std::vector<ArxivPaper>> parse_arxiv_response(std::string_view feed) {
  // Text without any markup holds no entry.
  if (feed.find('<') == std::string_view::npos) return std::vector<ArxivPaper>{};
  FeedReader reader;
  auto done = xml::read(feed, reader);
  if (!done) {
    TRACE_ERROR(kTarget, "Error parsing XML at position {}: {}", done.error().byte, done.error().text());
    return tl::unexpected(general_error("XML parsing error: " + done.error().text()));
  }
  if (reader.service_error) return tl::unexpected(general_error(std::move(*reader.service_error)));
  return std::move(reader.papers);
}

Result<ArxivRecommender> ArxivRecommender::create(RecommenderSettings settings) {
  TRACE_INFO(kTarget, "Initializing ArxivRecommender");
  return ArxivRecommender(conf::service_urls().arxiv_api.value_or(conf::kArxivApiHttp) + "/api/query",
                          std::move(settings));
}

boost::asio::awaitable<Result<std::vector<ArxivPaper>>> ArxivRecommender::search_paper(std::string query,
                                                                                       std::uint64_t start,
                                                                                       std::uint64_t max_results) {
  TRACE_INFO(kTarget, "Searching ArXiv for papers with query: {}", query);
  RetriedGet request{kTarget,
                     base_url_,
                     {{"search_query", "all:" + query},
                      {"start", std::to_string(start)},
                      {"max_results", std::to_string(max_results)},
                      {"sortBy", "relevance"},
                      {"sortOrder", "descending"}},
                     "Making API request to {} with params: {}",
                     false,
                     settings_.clock};
  auto body = co_await get_with_retries(std::move(request));
  if (!body) co_return tl::unexpected(std::move(body.error()));
  auto papers = parse_arxiv_response(*body);
  if (!papers) co_return papers;
  for (const auto& p : *papers) graph_.add(p.paper_id, p);
  TRACE_INFO(kTarget, "Found {} papers in ArXiv search results", papers->size());
  co_return papers;
}

}  // namespace search::scholar_search::arxiv_search
