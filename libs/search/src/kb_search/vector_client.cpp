#include "search/kb_search/vector_client.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>

#include "blocking/pool.hpp"
#include "conf/config.hpp"
#include "search/kb_search/query_parts.hpp"
#include "tracing/tracing.hpp"

namespace search::kb_search {

Result<vector_db::QdrantVectorDB> search_client(std::chrono::milliseconds timeout) {
  auto cfg = conf::config();
  auto key = std::make_tuple(cfg->qdrant_url, cfg->qdrant_api_key, timeout.count());
  static std::mutex mu;
  static std::map<decltype(key), vector_db::QdrantVectorDB> clients;
  std::lock_guard lock(mu);
  if (auto it = clients.find(key); it != clients.end()) return it->second;
  auto client = vector_db::QdrantVectorDB::create(cfg->qdrant_url, cfg->qdrant_api_key, {timeout, timeout});
  if (!client) return tl::unexpected(from_vector_error(client.error()));
  clients.emplace(key, *client);
  return *client;
}

boost::asio::awaitable<Result<bool>> chunk_collection_exists(const vector_db::QdrantVectorDB& client,
                                                             const std::string& configured_name) {
  auto list = [&] { return client.list_collections(); };
  auto names = co_await blocking::run(list);
  if (!names) co_return tl::unexpected(from_vector_error(names.error()));
  co_return std::find(names->begin(), names->end(), configured_name) != names->end();
}

boost::asio::awaitable<Result<std::optional<PreparedSearch>>> prepare_search(
    std::vector<std::string> queries, const std::vector<std::string>& keywords, const KBSearchParams& params,
    std::uint64_t limit, std::uint64_t offset, std::chrono::milliseconds timeout, const char* target) {
  TRACE_INFO(target,
             "Starting hybrid search - queries: Some({}), keywords: Some({}), collection: {}, limit: {}, offset: {}, "
             "conditions: {}",
             debug_texts(queries), debug_texts(keywords), params.collection_name, limit, offset,
             params.filter ? "Some(" + params.filter->debug() + ")" : std::string("None"));
  auto client = search_client(timeout);
  if (!client) co_return tl::unexpected(std::move(client.error()));
  const std::string chunk_collection = conf::config()->qdrant_chunk_collection_name;
  auto exists = co_await chunk_collection_exists(*client, chunk_collection);
  if (!exists) co_return tl::unexpected(std::move(exists.error()));
  if (!*exists) {
    TRACE_INFO(target, "{} is not exits, just skip search", chunk_collection);
    co_return std::nullopt;
  }
  auto embeddings = co_await generate_embeddings_for_queries(std::move(queries), target);
  if (!embeddings) co_return tl::unexpected(std::move(embeddings.error()));
  log_search_conditions(params.filter, target);
  co_return PreparedSearch{std::move(*client), std::move(*embeddings)};
}

}  // namespace search::kb_search
