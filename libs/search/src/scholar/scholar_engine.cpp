/*
 * Keeps a registry of paper engines and runs every query against each of them, gathering what they
 * find into one list. An engine that fails costs only its own results: the failure is logged and
 * the caller still gets the rest, or an empty list when all fail.
 */
#include <boost/asio/this_coro.hpp>

#include "../started_task.hpp"
#include "conf/service_urls.hpp"
#include "search/kb_search/types.hpp"
#include "search/scholar/engine.hpp"
#include "search/scholar/esearch_engine.hpp"
#include "tracing/tracing.hpp"

namespace search::scholar::engine {

namespace {
constexpr const char* kTarget = "search::scholar::engine::scholar_engine";

// Taking the engine and the query by value keeps both alive in the coroutine frame until the
// search ends, whatever happens to the registry or the caller's strings.
boost::asio::awaitable<Papers> run_one(std::shared_ptr<const PaperEngine> engine, std::string query,
                                       std::int64_t offset, std::int64_t limit) {
  co_return co_await engine->search(std::move(query), offset, limit);
}
}  // namespace

ScholarEngine ScholarEngine::with_default_engines() {
  const auto urls = conf::service_urls();
  ScholarEngine registry;
  registry.add_engine(std::make_unique<ArxivEngine>(urls.arxiv_api.value_or(conf::kArxivApiHttps) + "/api/query"));
  registry.add_engine(std::make_unique<ESearchEngine>(urls.ncbi_eutils + "/entrez/eutils", "pubmed"));
  registry.add_engine(std::make_unique<SerpEngine>());
  registry.add_engine(std::make_unique<SemanticEngine>(urls.semantic_scholar));
  return registry;
}

// The engine must not be null. Names are unique: a second engine with a known name is dropped and
// the first one stays.
void ScholarEngine::add_engine(std::unique_ptr<PaperEngine> engine) {
  const auto name = engine->engine_name();
  for (const auto& e : engines_)
    if (e->engine_name() == name) return;
  TRACE_INFO(kTarget, "add `{}` engine to scholar engine", name);
  engines_.push_back(std::move(engine));
}

std::vector<std::string> ScholarEngine::engine_names() const {
  std::vector<std::string> names;
  for (const auto& e : engines_) names.push_back(e->engine_name());
  return names;
}

boost::asio::awaitable<std::vector<Paper>> ScholarEngine::search(std::vector<std::string> queries, std::int64_t offset,
                                                                 std::int64_t limit) const {
  TRACE_INFO(kTarget, "scholar search queries: `{}`, limit: {}, offset: {}", kb_search::debug_texts(queries), limit,
             offset);
  std::vector<Paper> papers;
  if (queries.empty()) co_return papers;
  std::vector<boost::asio::awaitable<Papers>> searches;
  // Offset and limit apply to each search, not to the total: 2 queries on 4 engines make 8
  // searches, and a limit of 10 asks for up to 80 papers. Nothing below trims the list or removes
  // duplicates.
  for (const auto& query : queries)
    for (const auto& engine : engines_) searches.push_back(run_one(engine, query, offset, limit));
  auto all = co_await detail::settle_all(std::move(searches));
  for (auto& settled : all) {
    // No value means the search ended without returning at all; an engine that reported an error
    // is handled by the next check.
    if (!settled.value) {
      TRACE_ERROR(kTarget, "Error searching papers: {}", settled.ended);
      continue;
    }
    auto& found = *settled.value;
    if (!found) {
      TRACE_ERROR(kTarget, "Error searching papers: {}", found.error().text());
      continue;
    }
    std::move(found->begin(), found->end(), std::back_inserter(papers));
  }
  co_return papers;
}

}  // namespace search::scholar::engine
