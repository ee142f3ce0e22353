#pragma once
// The route groups of the API, each an OpenAPI-aware router with paths relative to the
// group; create_app nests them below the base path.
#include "server/openapi.hpp"

namespace server::routers {

ApiRouter knowledge_documents_router();  // below "/knowledge_documents"
ApiRouter user_router();                 // below "/user"
ApiRouter team_router();                 // below "/team"
ApiRouter api_key_router();              // below "/api_key"
ApiRouter knowledge_base_router();       // below "/knowledge_base"
ApiRouter chat_router();                 // below "/chat"
ApiRouter note_router();                 // below "/note"
ApiRouter search_router();               // below "/knowledge_document"

namespace chat::completions {
// The chat-completion route at the root ("/v1/chat/completions", POST).
ApiRouter completions_routes();
}  // namespace chat::completions

}  // namespace server::routers
