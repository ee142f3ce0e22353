#pragma once
// The one way both levels send their fused vector-store request.
#include <stop_token>

#include <boost/asio/awaitable.hpp>

#include "blocking/pool.hpp"
#include "search/kb_search/vector_client.hpp"
#include "tracing/tracing.hpp"

namespace search::kb_search {

// Sends a level's fused request through `call` on the blocking pool, where it ends at the
// caller's stop.
template <class Request, class Response>
boost::asio::awaitable<Result<Response>> send_query(
    const vector_db::QdrantVectorDB& client, const Request& request,
    vector_db::Result<Response> (vector_db::QdrantVectorDB::*call)(const Request&, std::stop_token) const,
    const char* target) {
  TRACE_INFO(target, "Executing search query with RRF fusion");
  auto send = [&](std::stop_token stop) { return (client.*call)(request, stop); };
  auto response = co_await blocking::run_stoppable(send);
  if (!response) co_return tl::unexpected(from_vector_error(response.error()));
  co_return std::move(*response);
}

}  // namespace search::kb_search
