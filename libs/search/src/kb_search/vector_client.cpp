#include "search/kb_search/vector_client.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>

#include "../started_task.hpp"
#include "blocking/pool.hpp"
#include "conf/config.hpp"
#include "model_hub/sparse.hpp"
#include "search/kb_search/hits.hpp"
#include "search/kb_search/query_parts.hpp"
#include "search/runtime.hpp"
#include "tracing/tracing.hpp"

namespace search::kb_search {

namespace {

using ClientKey = std::tuple<std::string, std::string, std::chrono::milliseconds::rep>;

// The clients made so far; the lock guards the map only, never a call to the server.
struct Clients {
  std::mutex mutex;
  std::map<ClientKey, vector_db::QdrantVectorDB> by_key;
};

Clients& clients() {
  static Clients c;
  return c;
}

}  // namespace

boost::asio::awaitable<Result<vector_db::QdrantVectorDB>> search_client(std::chrono::milliseconds timeout) {
  auto cfg = conf::config();
  ClientKey key{cfg->qdrant_url, cfg->qdrant_api_key, timeout.count()};
  auto& made = clients();
  {
    std::lock_guard lock(made.mutex);
    if (auto it = made.by_key.find(key); it != made.by_key.end()) co_return it->second;
  }
  // Made on the blocking pool, where its wait for the connection ends at the caller's stop.
  auto make = [url = cfg->qdrant_url, api_key = cfg->qdrant_api_key, timeout](std::stop_token stop) {
    return vector_db::QdrantVectorDB::create(url, api_key, {timeout, timeout}, stop);
  };
  auto client = co_await blocking::run_stoppable(make);
  if (!client) co_return tl::unexpected(from_vector_error(client.error()));
  std::lock_guard lock(made.mutex);
  // A caller that made one meanwhile wins: all share its channel.
  co_return made.by_key.emplace(std::move(key), std::move(*client)).first->second;
}

boost::asio::awaitable<Result<std::vector<std::string>>> collection_names(const vector_db::QdrantVectorDB& client) {
  auto list = [&](std::stop_token stop) { return client.list_collections(stop); };
  auto names = co_await blocking::run_stoppable(list);
  if (!names) co_return tl::unexpected(from_vector_error(names.error()));
  co_return std::move(*names);
}

namespace {

using Hits = std::vector<KBSearchResult>;

// The query embeddings, then the level's query with them.
boost::asio::awaitable<Result<Hits>> embed_and_query(std::vector<std::string> queries,
                                                     vector_db::DocCollection collection,
                                                     vector_db::QdrantVectorDB client, KBSearchParams params,
                                                     std::vector<std::string> keywords, const char* target,
                                                     PointQuery query) {
  auto embeddings = co_await generate_embeddings_for_queries(std::move(queries), std::move(collection), target);
  if (!embeddings) co_return tl::unexpected(std::move(embeddings.error()));
  log_search_conditions(params.filter, target);
  co_return co_await query(std::move(client), std::move(params), std::move(keywords), std::move(*embeddings));
}

}  // namespace

boost::asio::awaitable<Result<std::optional<Hits>>> search_points(std::vector<std::string> queries,
                                                                  const std::vector<std::string>& keywords,
                                                                  const KBSearchParams& params, std::uint64_t limit,
                                                                  std::uint64_t offset,
                                                                  std::chrono::milliseconds timeout,
                                                                  const char* target, PointQuery query,
                                                                  bool log_collections) {
  TRACE_INFO(target,
             "Starting hybrid search - queries: Some({}), keywords: Some({}), collection: {}, limit: {}, offset: {}, "
             "conditions: {}",
             debug_texts(queries), debug_texts(keywords), params.collection_name, limit, offset,
             params.filter ? "Some(" + params.filter->debug() + ")" : std::string("None"));
  auto client = co_await search_client(timeout);
  if (!client) co_return tl::unexpected(std::move(client.error()));
  const std::string chunk_collection = conf::config()->qdrant_chunk_collection_name;
  // The embeddings and the query run as a task on the search runtime (the sparse model's
  // work stays off the caller's threads; a task left behind, cancelled, may end after the
  // caller's io context is gone), started before the listing when the description is kept.
  auto start = [&](vector_db::DocCollection collection) {
    return detail::StartedTask<Result<Hits>>::start(
        runtime::search_runtime(),
        embed_and_query(std::move(queries), std::move(collection), *client, params, keywords, target, query));
  };
  std::optional<detail::StartedTask<Result<Hits>>> found;
  if (auto kept = client->kept_description(chunk_collection)) found = start(std::move(*kept));
  auto names = co_await collection_names(*client);
  if (!names) co_return tl::unexpected(std::move(names.error()));
  if (std::find(names->begin(), names->end(), chunk_collection) == names->end()) {
    vector_db::forget_collection(chunk_collection);  // a later one of that name may hold another sparse model
    TRACE_INFO(target, "{} is not exits, just skip search", chunk_collection);
    co_return std::nullopt;
  }
  if (log_collections) TRACE_DEBUG(target, "Available collections: {}", debug_texts(*names));
  // The soft-deleted documents are read while the query runs.
  auto inactive = detail::StartedTask<InactiveDocuments>::start(runtime::search_runtime(), read_inactive_documents());
  if (!found) {
    // Queries are embedded as the collection's points were.
    auto describe = [&](std::stop_token stop) {
      return client->described_collection(
          chunk_collection, model_hub::sparse_model_name(model_hub::sparse_model_for_new_collections()), stop);
    };
    auto collection = co_await blocking::run_stoppable(describe);
    if (!collection) co_return tl::unexpected(from_vector_error(collection.error()));
    found = start(std::move(*collection));
  }
  Result<Hits> hits;
  try {
    hits = co_await found->wait();
  } catch (...) {
    co_return tl::unexpected(general_error("vector query task failed: " + detail::ended_text(std::current_exception())));
  }
  if (!hits) co_return tl::unexpected(std::move(hits.error()));
  InactiveDocuments known;
  try {
    known = co_await inactive.wait();
  } catch (...) {
    TRACE_WARN(target, "Inactive documents not read beforehand: {}", detail::ended_text(std::current_exception()));
  }
  auto active = co_await drop_inactive_documents(std::move(*hits), std::move(known));
  if (!active) co_return tl::unexpected(std::move(active.error()));
  co_return std::move(*active);
}

}  // namespace search::kb_search
