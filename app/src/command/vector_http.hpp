#pragma once
// One request to the vector server's plain HTTP port, sent from the blocking pool by a
// client of its own (bounded by the shared client's time-outs, never retried).
#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "utils/http.hpp"

namespace velmora_lib::command::qdrant {

boost::asio::awaitable<tl::expected<::utils::http::Response, ::utils::http::Error>> send_to_vector_server(
    ::utils::http::Request request);

}  // namespace velmora_lib::command::qdrant
