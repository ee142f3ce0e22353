#include "server/routers.hpp"

namespace server::routers::chat::completions {

// No route yet; the chat-completion handler replaces this file.
ApiRouter completions_routes() { return ApiRouter(); }

}  // namespace server::routers::chat::completions
