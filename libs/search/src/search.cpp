/*
 * Holds a search request and its results in one Search value and routes it to the source that
 * answers it. A caller builds the knowledge base parameters and the search with the two builders,
 * and execute passes the search on by its source, getting back a Search or an error. The knowledge
 * base path runs here and fills both the full hits and a reduced list of tuples. The builders
 * check only that required fields were set, so a missing source or missing knowledge base
 * parameters come to light when the search runs.
 */
#include "search/search.hpp"

#include <fmt/format.h>

#include "search/kb_search/search_chunk.hpp"
#include "search/kb_search/search_document.hpp"
#include "tracing/tracing.hpp"
#include "utils/debug_text.hpp"

namespace search {

using kb_search::debug_texts;

namespace {

constexpr const char* kTarget = "search";
// Used by kb_search_execute when the limit is unset. An explicit limit of 0 is passed on as 0.
constexpr std::uint64_t kDefaultLimit = 20;

std::string debug_count(const std::optional<std::uint64_t>& n) {
  return n ? "Some(" + std::to_string(*n) + ")" : "None";
}

// An everything scope prints no ids, so a user or team id it may carry does not show in the log.
std::string scope_debug(const SearchScope& s) {
  return s.everything ? std::string("Everything")
                      : "Caller { user_id: " + std::to_string(s.user_id) +
                            ", team_ids: " + kb_search::debug_ids(s.team_ids) + " }";
}

}  // namespace

// Any value but Chunk prints as Document, so a further granularity would need its own case here.
const char* debug_name(Granularity g) { return g == Granularity::Chunk ? "Chunk" : "Document"; }

// search_source_from accepts exactly these texts, so changing one also changes which input is
// understood. The final return serves a value outside the enumerators.
const char* name(SearchSource s) {
  switch (s) {
    case SearchSource::KnowledgeBase: return "KnowledgeBase";
    case SearchSource::Web: return "Web";
    case SearchSource::Scholar: return "Scholar";
  }
  return "";
}

// Matches the whole text with its case: "Web" gives Web, "web" gives no source. A new source has
// to be added to this list as well as to name, or its text is not recognised.
std::optional<SearchSource> search_source_from(std::string_view text) {
  for (auto s : {SearchSource::KnowledgeBase, SearchSource::Web, SearchSource::Scholar})
    if (text == name(s)) return s;
  return std::nullopt;
}

std::string KBSearchParams::debug() const {
  return "KBSearchParams { collection_name: " + ::utils::debug_text::quote(collection_name) +
         ", granularity: " + debug_name(granularity) +
         ", filter: " + (filter ? "Some(" + filter->debug() + ")" : std::string("None")) +
         ", scope: " + scope_debug(scope) + " }";
}

// The setters store what they are given and return the builder for chaining; a second call
// replaces the first value. Whether a field was set is checked only in build.
KBSearchParamsBuilder& KBSearchParamsBuilder::collection_name(std::string name) {
  collection_name_ = std::move(name);
  return *this;
}
KBSearchParamsBuilder& KBSearchParamsBuilder::granularity(Granularity g) {
  granularity_ = g;
  return *this;
}
KBSearchParamsBuilder& KBSearchParamsBuilder::filter(std::optional<SearchFilter> f) {
  filter_ = std::move(f);
  return *this;
}
KBSearchParamsBuilder& KBSearchParamsBuilder::scope(SearchScope s) {
  scope_ = std::move(s);
  return *this;
}

// Fields are checked in this order and only the first missing one is named: with just a scope set,
// the error names collection_name. The values are copied out, so the builder can be used again.
tl::expected<KBSearchParams, BuilderError> KBSearchParamsBuilder::build() const {
  if (!collection_name_) return tl::unexpected(BuilderError::uninitialized("collection_name"));
  if (!granularity_) return tl::unexpected(BuilderError::uninitialized("granularity"));
  if (!filter_) return tl::unexpected(BuilderError::uninitialized("filter"));
  if (!scope_) return tl::unexpected(BuilderError::uninitialized("scope"));
  return KBSearchParams{*collection_name_, *granularity_, *filter_, *scope_};
}

SearchBuilder& SearchBuilder::original_query(std::string q) {
  original_query_ = std::move(q);
  return *this;
}
SearchBuilder& SearchBuilder::queries(std::vector<std::string> q) {
  queries_ = std::move(q);
  return *this;
}
SearchBuilder& SearchBuilder::keywords(std::vector<std::string> k) {
  keywords_ = std::move(k);
  return *this;
}
SearchBuilder& SearchBuilder::kb_search_params(KBSearchParams p) {
  kb_search_params_ = std::move(p);
  return *this;
}
SearchBuilder& SearchBuilder::limit(std::uint64_t n) {
  limit_ = n;
  return *this;
}
SearchBuilder& SearchBuilder::offset(std::uint64_t n) {
  offset_ = n;
  return *this;
}
SearchBuilder& SearchBuilder::source(SearchSource s) {
  source_ = s;
  return *this;
}

tl::expected<Search, BuilderError> SearchBuilder::build() const {
  // This is the one required field. Limit and offset may pass through unset, so the default of 20
  // is chosen when a knowledge base search runs, not here.
  if (!original_query_) return tl::unexpected(BuilderError::uninitialized("original_query"));
  Search s;
  s.original_query = *original_query_;
  if (queries_) s.queries = *queries_;
  if (keywords_) s.keywords = *keywords_;
  s.kb_search_params = kb_search_params_;
  s.limit = limit_;
  s.offset = offset_;
  s.source = source_;
  return s;
}

// Returns a copy, as the three getters below do, so changing it does not touch the search.
std::vector<KBResultTuple> Search::get_kb_result_tuples() const {
  TRACE_DEBUG(kTarget, "Returning {} search results", kb_search_result_tuples.size());
  return kb_search_result_tuples;
}
std::vector<KBSearchResult> Search::get_kb_results() const {
  TRACE_DEBUG(kTarget, "Returning {} batch results", kb_results.size());
  return kb_results;
}
std::vector<scholar_search::Paper> Search::get_scholar_results() const {
  TRACE_DEBUG(kTarget, "Returning {} scholar search results", scholar_results.size());
  return scholar_results;
}
std::vector<WebSearchResult> Search::get_web_results() const {
  TRACE_DEBUG(kTarget, "Returning {} web search results", web_results.size());
  return web_results;
}

// The four result lists appear only as entry counts, which keeps the text from growing with them.
// Doubled braces in the format print as single ones.
std::string Search::debug() const {
  return fmt::format(
      "Search {{ original_query: {}, queries: {}, keywords: {}, core_words: {}, kb_search_params: {}, limit: {}, "
      "offset: {}, source: {}, kb_search_result_tuples: [{} entries], kb_results: [{} entries], scholar_results: "
      "[{} entries], web_results: [{} entries], ranked_doc_ids: {}, dag: {} }}",
      ::utils::debug_text::quote(original_query), debug_texts(queries), debug_texts(keywords), debug_texts(core_words),
      kb_search_params ? "Some(" + kb_search_params->debug() + ")" : std::string("None"), debug_count(limit),
      debug_count(offset), source ? std::string("Some(") + name(*source) + ")" : std::string("None"),
      kb_search_result_tuples.size(), kb_results.size(), scholar_results.size(), web_results.size(),
      kb_search::debug_ids(ranked_doc_ids),
      dag ? "Some(" + protocol::agent::dag::debug_string(*dag) + ")" : std::string("None"));
}

boost::asio::awaitable<Result<Search>> execute(Search search) {
  if (!search.source) co_return tl::unexpected(general_error("No source provided"));
  switch (*search.source) {
    case SearchSource::KnowledgeBase: co_return co_await kb_search_execute(std::move(search));
    case SearchSource::Web: co_return co_await web_search_execute(std::move(search));
    case SearchSource::Scholar: co_return co_await scholar_search_execute(std::move(search));
  }
  // Reached only by a source value outside the enumerators, since each case above returns.
  co_return tl::unexpected(general_error("No source provided"));
}

boost::asio::awaitable<Result<Search>> kb_search_execute(Search search) {
  if (!search.kb_search_params) co_return tl::unexpected(general_error("KB search parameters not provided"));
  // A reference into search, still read by the log lines after the call. It stays valid because
  // search itself is not moved before then and only the copy p is handed over.
  const auto& params = *search.kb_search_params;
  TRACE_INFO(kTarget, "Starting search execution - queries: {}, collection: {}, limit: {}, offset: {}",
             debug_texts(search.queries), ::utils::debug_text::quote(params.collection_name), debug_count(search.limit),
             debug_count(search.offset));
  const std::uint64_t limit = search.limit.value_or(kDefaultLimit);
  const std::uint64_t offset = search.offset.value_or(0);
  const bool document_level = params.granularity == Granularity::Document;
  Result<std::vector<KBSearchResult>> hits;
  // Named copies moved into the call: temporaries inside a co_await expression are
  // destroyed twice by this compiler.
  std::string query = search.original_query;
  std::vector<std::string> queries = search.queries;
  std::vector<std::string> keywords = search.keywords;
  KBSearchParams p = params;
  if (document_level) {
    TRACE_DEBUG(kTarget, "Processing document-level results");
    hits = co_await kb_search::search_document::knowledge_base_search(std::move(query), std::move(queries),
                                                                      std::move(keywords), std::move(p), limit, offset);
  } else {
    TRACE_DEBUG(kTarget, "Processing chunk-level results");
    hits = co_await kb_search::search_chunk::knowledge_base_search(std::move(query), std::move(queries),
                                                                   std::move(keywords), std::move(p), limit, offset);
  }
  if (!hits) co_return tl::unexpected(std::move(hits.error()));
  search.kb_results = std::move(*hits);
  // A search that is run again may still carry the tuples of its last run.
  search.kb_search_result_tuples.clear();
  // Room for every hit, an upper bound because notes are left out: five hits with two notes give
  // five kb_results and three tuples, and the closing log line counts three. A hit without a
  // document id gets 0 in its tuple.
  search.kb_search_result_tuples.reserve(search.kb_results.size());
  // The tuples are joined with document rows by id; a note's id names no document (and
  // may equal the id of someone else's), so note hits stay out of them.
  for (const auto& h : search.kb_results)
    if (purpose(h) != DocumentPurpose::Note)
      search.kb_search_result_tuples.push_back({h.document_id.value_or(0), h.chunk_index, h.score, h.uuid});
  if (document_level)
    TRACE_DEBUG(kTarget, "Received {} batch results, processing for granularity: {}", search.kb_results.size(),
                debug_name(params.granularity));
  else
    TRACE_DEBUG(kTarget, "Received {} results, processing for granularity: {}", search.kb_results.size(),
                debug_name(params.granularity));
  TRACE_INFO(kTarget, "Search execution completed with {} results", search.kb_search_result_tuples.size());
  co_return search;
}

}  // namespace search
