#pragma once
// The request step the scholarly recommenders share: one GET with the parameters
// form-encoded into the query string, up to 3 attempts with waits of 2 and 4 seconds on
// an injectable clock; a 2xx body is returned as text and never retried.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "model_hub/call_settings.hpp"
#include "search/error.hpp"

namespace search::scholar_search {

using Params = std::vector<std::pair<std::string, std::string>>;

// How long one multi-source search may take in all, its retries included.
inline constexpr std::chrono::milliseconds kSearchDeadline{60'000};

// What the recommenders are built with: the clock their retry waits run on, and the
// deadline of a multi-source search.
struct RecommenderSettings {
  std::shared_ptr<const model_hub::Clock> clock;  // null: an asynchronous timer of the running executor
  std::chrono::milliseconds deadline = kSearchDeadline;
};

struct RetriedGet {
  const char* target = "";  // log target of the recommender
  std::string url;          // without query
  Params params;
  std::string attempt_line = "Making API request to {} with params: {}";
  bool log_error_body = false;                    // "Error response: {}" after a failed status
  std::shared_ptr<const model_hub::Clock> clock;  // null: an asynchronous timer
  bool eutils = false;  // NCBI's E-utilities: paced, 429 answers sent again, the API key added
  // The key the call sends as "api_key": the service and the setting that holds it, named
  // when the last attempt was refused for it. `required`: a call without one is refused
  // too. The E-utilities name NCBI_API_KEY of themselves.
  struct Key {
    const char* service = "";
    const char* setting = "";
    bool required = false;
  };
  std::optional<Key> key;
};

inline constexpr int kAttempts = 3;

boost::asio::awaitable<Result<std::string>> get_with_retries(RetriedGet request);

// {"k": "v", ...} in the given order, credential values masked.
std::string debug_params(const Params& params);

}  // namespace search::scholar_search
