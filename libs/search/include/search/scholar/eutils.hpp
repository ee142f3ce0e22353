#pragma once
// The terms on which this process uses NCBI's E-utilities (the PubMed engine and the
// recommender alike): the request rate NCBI publishes (3 a second, 10 with an API key in
// NCBI_API_KEY), and the waits after a 429 answer, a few times, each bounded.
#include <chrono>
#include <string_view>

#include "search/scholar_search/request.hpp"

namespace search::eutils {

inline constexpr int kRateWithoutKey = 3;
inline constexpr int kRateWithKey = 10;
inline constexpr int kRateLimitedRetries = 4;
inline constexpr std::chrono::seconds kLongestRetryAfter{10};

// The parameters with the configured API key appended (unchanged without one).
scholar_search::Params with_api_key(scholar_search::Params params);

// The wait a 429 asks for: its Retry-After in seconds, one second when it gives none (or
// a date), never more than kLongestRetryAfter.
std::chrono::milliseconds retry_after(std::string_view header);

}  // namespace search::eutils
