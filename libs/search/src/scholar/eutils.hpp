#pragma once
// Every request to NCBI's E-utilities goes through `get`: it starts in the process's
// next turn (search/scholar/eutils.hpp gives the rate), and a 429 answer is sent again
// after its Retry-After, meanwhile no other E-utilities request of the process starts.
// Waits suspend the calling coroutine only and end when its operation is cancelled.
#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "../outside_http.hpp"
#include "search/scholar/eutils.hpp"

namespace search::eutils {

// The answer of one GET (any status), in its turn; a cancelled wait is the failure
// "request cancelled".
boost::asio::awaitable<tl::expected<outside::Answer, outside::Failure>> get(utils::http::Request request);

}  // namespace search::eutils
