/*
 * Searches arXiv and turns its Atom feed into papers. ArxivEngine::search sends the request and
 * hands the body to read_arxiv_feed, which drives FeedReader through the XML events. The reader
 * gathers one Entry at a time and converts it when its element closes. arXiv can report an error
 * as an entry of the feed, so a feed that parses well may still end as a failed search.
 */
#include <charconv>

#include "../arxiv_error_entry.hpp"
#include "../xml_events.hpp"
#include "conf/service_urls.hpp"
#include "engine_request.hpp"
#include "search/scholar/engine.hpp"
#include "tracing/tracing.hpp"
#include "utils/utf8.hpp"

namespace search::scholar::engine {

namespace {

constexpr const char* kTarget = "search::scholar::engine::arxiv";

// Drops the namespace prefix, so "arxiv:primary_category" and "primary_category" compare equal
// whatever prefix the feed declares.
std::string_view local_name(std::string_view name) {
  auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

struct Link {
  std::optional<std::string> href;
  std::optional<std::string> rel;
};

// One feed entry as read so far. An unset optional means that the element did not occur, which
// differs from an empty one: a missing id causes the entry to be skipped.
struct Entry {
  std::optional<std::string> id, published, title, summary;
  std::vector<std::string> authors;
  std::vector<Link> links;
};

// Takes the year from the first four bytes: "2017-06-12" gives 2017. All four must belong to the
// number, so "201-" gives no year, and neither does a text shorter than four bytes.
std::optional<std::int32_t> leading_year(const std::string& published) {
  if (published.size() < 4) return std::nullopt;
  std::string_view four(published.data(), 4);
  if (utils::utf8::find_invalid(four)) return std::nullopt;
  // from_chars accepts no plus sign, so a leading one is removed first.
  if (four.front() == '+') four.remove_prefix(1);
  std::int32_t year = 0;
  auto [end, ec] = std::from_chars(four.data(), four.data() + four.size(), year);
  if (ec != std::errc() || end != four.data() + four.size()) return std::nullopt;
  return year;
}

// The entry must have an id, which is dereferenced unchecked; end() tests for it before calling.
Paper to_paper(Entry e) {
  const std::string& id = *e.id;
  auto slash = id.rfind('/');
  // Keeps what follows the last slash: an id ending in "/1706.03762v7" gives "1706.03762v7",
  // version included. An id without a slash is used whole.
  std::string arxiv_id = slash == std::string::npos ? id : id.substr(slash + 1);
  Paper p;
  p.title = std::string(utils::utf8::trim(e.title.value_or("")));
  p.authors = std::move(e.authors);
  if (e.published) p.year = leading_year(*e.published);
  paper::PaperId pid{paper::PaperId::Kind::Arxiv, arxiv_id};
  p.url = pid.url();
  // The first alternate link, when it says where; else the abstract page.
  for (const auto& link : e.links) {
    if (link.rel != "alternate") continue;
    if (link.href) p.url = *link.href;
    break;
  }
  p.paper_id = {pid};
  p.abstract_text = std::string(utils::utf8::trim(e.summary.value_or("")));
  p.cites_ids = {arxiv_id};
  p.source = paper::PaperSource::Arxiv;
  return std::move(p).build();
}

// Entries by the local names of their children; links are the children of no other name.
class FeedReader : public xml::Handler {
 public:
  std::vector<Paper> papers;
  // Set when an entry turns out to be an error report; it then outweighs any papers read from the
  // same feed.
  std::optional<std::string> service_error;

  void start(std::string_view raw, const xml::Attributes& attributes) override {
    auto name = local_name(raw);
    ++depth_;
    // Depth counts open elements: 1 is the feed, 2 an entry, 3 its fields and 4 the children of a
    // field. Requiring depth 2 keeps a deeper element called "entry" from starting a new one.
    if (depth_ == 2 && name == "entry") {
      entry_.emplace();
      return;
    }
    if (!entry_) return;
    if (depth_ == 3) {
      field_ = std::string(name);
      // The buffer is shared by all fields, so it is emptied here; otherwise a title would begin
      // with the text of the field before it.
      text_.clear();
      static constexpr std::string_view kNamed[] = {"id",      "updated", "published",        "title",
                                                    "summary", "author",  "primary_category", "category"};
      // Any child whose name is not in the list counts as a link, even without href or rel.
      // to_paper later picks by rel, so the others do no more than take up room.
      if (std::find(std::begin(kNamed), std::end(kNamed), name) == std::end(kNamed)) {
        Link link;
        for (const auto& [key, value] : attributes) {
          if (key == "href") link.href = std::string(value);
          if (key == "rel") link.rel = std::string(value);
        }
        entry_->links.push_back(std::move(link));
      }
    } else if (depth_ == 4 && field_ == "author") {
      // Only an author's name is kept, not siblings such as an affiliation. Clearing the buffer
      // also drops the white space between the author and name tags.
      in_name_ = name == "name";
      text_.clear();
    }
  }

  void text(std::string_view segment) override {
    // One field's text may arrive in several segments, so they are joined. Text outside an entry,
    // such as the feed's own title, is ignored.
    if (entry_) text_ += segment;
  }

  void end(std::string_view raw) override {
    auto name = local_name(raw);
    // depth_ is lowered only at the end of this method, so here it is still the depth of the
    // closing element and matches the numbers in start().
    if (entry_ && depth_ == 4 && field_ == "author" && in_name_) {
      entry_->authors.push_back(text_);
      in_name_ = false;
    } else if (entry_ && depth_ == 3) {
      if (name == "id") entry_->id = text_;
      else if (name == "published") entry_->published = text_;
      else if (name == "title") entry_->title = text_;
      else if (name == "summary") entry_->summary = text_;
    } else if (entry_ && depth_ == 2 && name == "entry") {
      // Tested before the id, so that an error report is neither skipped for lacking an id nor
      // listed as a paper.
      if (arxiv::is_error_entry(entry_->title.value_or(""), entry_->authors)) {
        service_error = arxiv::error_text(entry_->summary.value_or(""));
      } else if (!entry_->id) {
        TRACE_WARN(kTarget, "skipping an arXiv entry without an id");
      } else {
        papers.push_back(to_paper(std::move(*entry_)));
      }
      // Leaving the entry unset makes the reader ignore everything up to the next entry.
      entry_.reset();
    }
    --depth_;
  }

 private:
  int depth_ = 0;
  std::optional<Entry> entry_;
  std::string field_;
  bool in_name_ = false;
  std::string text_;
};

}  // namespace

Papers read_arxiv_feed(std::string_view feed) {
  FeedReader reader;
  xml::Options options;
  options.cdata_text = true;
  options.open_elements_at_end_ok = false;
  auto done = xml::read(feed, reader, options);
  if (!done) return tl::unexpected(SearchError::xml("arxiv", done.error().text()));
  // Checked after the parse result, so broken XML is reported as such even if an error entry was
  // read before the break.
  if (reader.service_error)
    return tl::unexpected(SearchError::request("arxiv", "read-response", *reader.service_error));
  return std::move(reader.papers);
}

// Offset and limit count papers, not pages: offset 20 with limit 10 sends start=20 and
// max_results=10. A failed request or an unreadable feed ends the search with that step's error,
// and no partial list is returned.
boost::asio::awaitable<Papers> ArxivEngine::search(std::string query, std::int64_t offset, std::int64_t limit) const {
  const auto tag = fmt::format("[arxiv-search]:offset={}, limit={}, query={}", offset, limit, query);
  TRACE_INFO(kTarget, "{} is starting", tag);
  EngineGet request{"arxiv",
                    "send-request",
                    "read-response",
                    base_url_,
                    {{"sortBy", "relevance"},
                     {"sortOrder", "descending"},
                     {"search_query", "all:" + query},
                     {"start", std::to_string(offset)},
                     {"max_results", std::to_string(limit)}}};
  auto text = co_await engine_get(std::move(request));
  if (!text) co_return tl::unexpected(std::move(text.error()));
  TRACE_INFO(kTarget, "{} is done", tag);
  auto papers = read_arxiv_feed(*text);
  if (!papers) co_return tl::unexpected(std::move(papers.error()));
  TRACE_INFO(kTarget, "{} deserialized successfully", tag);
  co_return std::move(*papers);
}

}  // namespace search::scholar::engine
