#pragma once
// Rows of refused uploads that no digest names (web pages, texts queued with their job), so
// that no later upload can take them, and that the database kept past the request's
// attempts: they go once the database takes the removal. Their ids are kept in the file
// `refused-uploads` of the files folder (LOCAL_FILE_DIR; in memory only without one) until
// then, so that a program stopped meanwhile removes them after its next start.
#include <boost/asio/awaitable.hpp>

#include "seaorm_db/pool.hpp"

namespace server {

// At start: removes the rows an earlier run left named in the file, asking again after
// 1 s doubling up to 30 s, until each is gone or `stop_refused_removals` is called.
boost::asio::awaitable<void> remove_refused_rows(seaorm_db::DatabaseConnection db);

// At the program's end, before the database stops: the removals stop asking, and what is
// left of them is the next start's.
void stop_refused_removals();

}  // namespace server
