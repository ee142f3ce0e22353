#pragma once
// A synced folder's knowledge base, handed to the watch service as it is created: its
// watch begins and its first sync is queued at once, not at the service's next scan of
// the bases up to a minute later.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "server/app.hpp"
#include "server/routers/knowledge_base/types.hpp"

namespace server::routers::knowledge_bases::new_ {

// For a top folder's base with a folder path; nothing for any other base.
boost::asio::awaitable<void> watch_new_folder(const AppState& state, const types::CreateKnowledgeBaseResponse& created,
                                              const std::string& source_path);

}  // namespace server::routers::knowledge_bases::new_
