#pragma once
// The search component's own runtime: 8 threads named "search-rt", created on first use
// and never shut down. It serves the per-hit document look-ups and the query embeddings,
// tasks that a search may leave behind (cancelled) when it ends at a first failure.
#include <boost/asio/io_context.hpp>

namespace search::runtime {

inline constexpr int kSearchThreads = 8;

boost::asio::io_context::executor_type search_runtime();

}  // namespace search::runtime
