#pragma once
// Query understanding: a synonym-annotated query becomes a search plan from the chat
// model (or the fallback plan when the answer cannot be read).
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "protocol/agent/dag.hpp"
#include "search/error.hpp"
#include "utils/synonym.hpp"

namespace search {

// The process-wide dictionary from SYNONYMS_DICT, built on first use; empty when unset
// or unreadable.
const ::utils::synonym::SynonymMatcher& get_synonym_matcher();

}  // namespace search

namespace search::query_understanding {

inline constexpr const char* kSystemPrompt =
    "As ArdoModel developed by Orvanel, you can call the search tool to retrieve information or generate plans for "
    "tasks.";

boost::asio::awaitable<Result<protocol::agent::dag::Dag>> understand_query_with_model(std::string query);

// Strips a surrounding code fence and reads the plan; never fails (fallback plan).
protocol::agent::dag::Dag parse_query_understanding_response(std::string_view answer);

}  // namespace search::query_understanding
