#pragma once
// One GET of a paper engine: the status is not judged, the body comes back decoded, and
// a failure is the engine's request error of the step that failed.
#include <string>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "search/error.hpp"
#include "search/scholar_search/request.hpp"

namespace search::scholar::engine {

struct EngineGet {
  std::string engine;
  std::string send_step;  // label when no answer arrives
  std::string read_step;  // label when the body breaks off
  std::string url;
  scholar_search::Params params;
  bool eutils = false;  // NCBI's E-utilities: paced, 429 answers sent again (eutils.hpp)
};

boost::asio::awaitable<tl::expected<std::string, SearchError>> engine_get(EngineGet request);

}  // namespace search::scholar::engine
