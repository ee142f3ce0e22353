#pragma once
// Wiping and rebuilding the local data on the page's demand.
//  - `refresh_qdrant_data`: deletes the chunk collection over the vector server's HTTP
//    port (a 2xx answer or 404 for a missing collection is success);
//  - `refresh_database`: empties every table, rolls every migration back and applies
//    them all again, in one transaction (the seed rows are all that remain);
//  - `refresh_all_data`: both, database first: it checks that the vector server answers
//    and takes the key, refreshes the database, and removes the collection only once
//    that has committed; a failed step before leaves everything as it was.
// Each waits for the bridged calls in flight and holds the router alone meanwhile.
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "velmora_lib/shell/commands.hpp"

namespace velmora_lib::command::data {

boost::asio::awaitable<shell::CommandResult> refresh_all_data(shell::App app, nlohmann::json args);
boost::asio::awaitable<shell::CommandResult> refresh_qdrant_data(shell::App app, nlohmann::json args);
boost::asio::awaitable<shell::CommandResult> refresh_database(shell::App app, nlohmann::json args);

// The steps themselves, for callers outside the command table.
boost::asio::awaitable<tl::expected<void, std::string>> remove_chunk_collection();
// The chunk collection can be read with the configured key (or is not there).
boost::asio::awaitable<tl::expected<void, std::string>> vector_store_answers();
boost::asio::awaitable<tl::expected<void, std::string>> refresh_schema();

}  // namespace velmora_lib::command::data
