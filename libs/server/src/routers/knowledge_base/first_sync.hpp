#pragma once
// A synced folder's first sync, queued when its knowledge base is created: the watch
// service finds new folders only at its next scan of the database, up to a minute later.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "server/app.hpp"
#include "server/routers/knowledge_base/types.hpp"

namespace server::routers::knowledge_bases::new_ {

// Queues one folder-sync job for a top folder's base with a folder path; nothing for any
// other base. A refused push is logged: the scan still finds the folder.
boost::asio::awaitable<void> queue_first_sync(const AppState& state, const types::CreateKnowledgeBaseResponse& created,
                                              const std::string& source_path);

}  // namespace server::routers::knowledge_bases::new_
