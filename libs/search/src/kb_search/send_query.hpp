#pragma once
// The one way both levels send their fused vector-store request.
#include <stop_token>

#include "search/kb_search/vector_client.hpp"
#include "tracing/tracing.hpp"

namespace search::kb_search {

// Sends a level's fused request through `call`; runs on the blocking pool, to the answer
// or until `stop` fires.
template <class Request, class Response>
Result<Response> send_query(const vector_db::QdrantVectorDB& client, const Request& request,
                            vector_db::Result<Response> (vector_db::QdrantVectorDB::*call)(const Request&,
                                                                                          std::stop_token) const,
                            const char* target, std::stop_token stop) {
  TRACE_INFO(target, "Executing search query with RRF fusion");
  auto response = (client.*call)(request, std::move(stop));
  if (!response) return tl::unexpected(from_vector_error(response.error()));
  return std::move(*response);
}

}  // namespace search::kb_search
