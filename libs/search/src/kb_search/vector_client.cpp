#include "search/kb_search/vector_client.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "../started_task.hpp"
#include "blocking/job.hpp"
#include "conf/config.hpp"
#include "model_hub/sparse.hpp"
#include "search/kb_search/hits.hpp"
#include "search/kb_search/query_parts.hpp"
#include "tracing/tracing.hpp"
#include "utils/debug_text.hpp"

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

namespace {

using Hits = std::vector<KBSearchResult>;

// The listing's verdict, and when the collection is there the inactive documents.
struct Listing {
  Result<vector_db::CollectionListing> names;
  bool found = false;
  InactiveDocuments inactive;
};

// The listing as the server sent it: every collection's name and the listing's time.
std::string debug_listing(const vector_db::CollectionListing& listing) {
  std::vector<std::string> collections;
  for (const auto& name : listing.names)
    collections.push_back(fmt::format("CollectionDescription {{ name: {} }}", ::utils::debug_text::quote(name)));
  return fmt::format("ListCollectionsResponse {{ collections: [{}], time: {} }}", fmt::join(collections, ", "),
                     listing.time);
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
  auto start = [&](vector_db::DocCollection collection) {
    return blocking::Job<Result<Hits>>::start(
        [queries, collection = std::move(collection), client = *client, params, keywords, target,
         query](std::stop_token stop) -> Result<Hits> {
          auto embeddings = generate_embeddings_for_queries(queries, collection, target, stop);
          if (!embeddings) return tl::unexpected(std::move(embeddings.error()));
          log_search_conditions(params.filter, target);
          return query(client, params, keywords, *embeddings, stop);
        });
  };
  // With a kept description the query goes out first: the listing is off the path to the
  // hits, and the first pool thread to wake takes the query.
  blocking::Job<Result<Hits>> found;
  if (auto kept = client->kept_description(chunk_collection)) found = start(std::move(*kept));
  // The soft-deleted documents are read only once the collection is known to be there, so
  // a search on a missing collection touches no database.
  auto listing = blocking::Job<Listing>::start([client = *client, chunk_collection](std::stop_token stop) {
    Listing out;
    auto names = client.list_collections(stop);
    if (!names) {
      out.names = tl::unexpected(from_vector_error(names.error()));
      return out;
    }
    out.found = std::find(names->names.begin(), names->names.end(), chunk_collection) != names->names.end();
    out.names = std::move(*names);
    if (out.found) out.inactive = read_inactive_documents();
    return out;
  });
  auto listed = co_await listing.wait();
  if (!listed.names) co_return tl::unexpected(std::move(listed.names.error()));
  if (!listed.found) {
    vector_db::forget_collection(chunk_collection);  // a later one of that name may hold another sparse model
    TRACE_INFO(target, "{} is not exits, just skip search", chunk_collection);
    co_return std::nullopt;
  }
  if (log_collections) TRACE_DEBUG(target, "Available collections: {}", debug_listing(*listed.names));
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
    hits = co_await found.wait();
  } catch (...) {
    co_return tl::unexpected(general_error("vector query task failed: " + detail::ended_text(std::current_exception())));
  }
  if (!hits) co_return tl::unexpected(std::move(hits.error()));
  auto active = co_await drop_inactive_documents(std::move(*hits), std::move(listed.inactive));
  if (!active) co_return tl::unexpected(std::move(active.error()));
  co_return std::move(*active);
}

}  // namespace search::kb_search
