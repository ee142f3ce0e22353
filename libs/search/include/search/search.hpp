#pragma once
// One search request from its construction to its results: the record, its builder,
// the knowledge-base parameters, and the steps that run it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "protocol/agent/dag.hpp"
#include "seaorm_db/query/permission.hpp"
#include "search/error.hpp"
#include "search/kb_search/types.hpp"
#include "search/scholar_search/paper.hpp"
#include "search/types.hpp"
#include "search/web_search/types.hpp"

namespace search {

using kb_search::BuilderError;
using kb_search::SearchFilter;
using seaorm_db::query::permission::SearchScope;

enum class Granularity { Chunk, Document };
enum class SearchSource { KnowledgeBase, Web, Scholar };

const char* debug_name(Granularity g);
const char* name(SearchSource s);
// Exact, case-sensitive: "KnowledgeBase", "Web", "Scholar".
std::optional<SearchSource> search_source_from(std::string_view text);

struct KBSearchParams {
  std::string collection_name;
  Granularity granularity = Granularity::Chunk;
  std::optional<SearchFilter> filter;
  // Whose points the search may return: always a `must` beside the requested lists.
  SearchScope scope;
  std::string debug() const;
};

class KBSearchParamsBuilder {
 public:
  KBSearchParamsBuilder& collection_name(std::string name);
  KBSearchParamsBuilder& granularity(Granularity g);
  KBSearchParamsBuilder& filter(std::optional<SearchFilter> f);
  KBSearchParamsBuilder& scope(SearchScope s);
  tl::expected<KBSearchParams, BuilderError> build() const;

 private:
  std::optional<std::string> collection_name_;
  std::optional<Granularity> granularity_;
  std::optional<std::optional<SearchFilter>> filter_;
  std::optional<SearchScope> scope_;
};

// A compact copy of one knowledge-base hit.
struct KBResultTuple {
  std::int64_t document_id = 0;
  std::optional<std::int64_t> chunk_index;
  std::optional<float> score;
  std::optional<std::string> uuid;
  friend bool operator==(const KBResultTuple&, const KBResultTuple&) = default;
};

struct Search {
  std::string original_query;
  std::vector<std::string> queries;
  std::vector<std::string> keywords;
  std::vector<std::string> core_words;
  std::optional<KBSearchParams> kb_search_params;
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> offset;
  std::optional<SearchSource> source;
  std::vector<KBResultTuple> kb_search_result_tuples;
  std::vector<KBSearchResult> kb_results;
  std::vector<scholar_search::Paper> scholar_results;
  std::vector<WebSearchResult> web_results;
  std::vector<std::int64_t> ranked_doc_ids;
  std::shared_ptr<const protocol::agent::dag::Dag> dag;

  std::vector<KBResultTuple> get_kb_result_tuples() const;
  std::vector<KBSearchResult> get_kb_results() const;
  std::vector<scholar_search::Paper> get_scholar_results() const;
  std::vector<WebSearchResult> get_web_results() const;
  std::shared_ptr<const protocol::agent::dag::Dag> get_dag() const { return dag; }

  std::string debug() const;
};

class SearchBuilder {
 public:
  SearchBuilder& original_query(std::string q);
  SearchBuilder& queries(std::vector<std::string> q);
  SearchBuilder& keywords(std::vector<std::string> k);
  SearchBuilder& kb_search_params(KBSearchParams p);
  SearchBuilder& limit(std::uint64_t n);
  SearchBuilder& offset(std::uint64_t n);
  SearchBuilder& source(SearchSource s);
  tl::expected<Search, BuilderError> build() const;

 private:
  std::optional<std::string> original_query_;
  std::optional<std::vector<std::string>> queries_;
  std::optional<std::vector<std::string>> keywords_;
  std::optional<KBSearchParams> kb_search_params_;
  std::optional<std::uint64_t> limit_;
  std::optional<std::uint64_t> offset_;
  std::optional<SearchSource> source_;
};

// Runs the search against the source it names and hands it back with that source's results.
boost::asio::awaitable<Result<Search>> execute(Search search);
// The knowledge-base branch; does not look at `source`.
boost::asio::awaitable<Result<Search>> kb_search_execute(Search search);
// The web branch: every query searched in a task of its own, hits merged in query order
// (a failing query is skipped); without queries the original query alone, whose failure
// is the result.
boost::asio::awaitable<Result<Search>> web_search_execute(Search search);
// The scholarly branch: one multi-source recommender per query, all queries at once,
// papers appended in query order (a failing query is skipped); without queries the
// original query alone, whose failure is the result.
boost::asio::awaitable<Result<Search>> scholar_search_execute(Search search);
// Annotates the query with synonyms, asks the chat model for a plan and folds the plan's
// queries, keywords and core words into the search.
boost::asio::awaitable<Result<Search>> process_query_understanding_with_synonyms(Search search);

}  // namespace search
