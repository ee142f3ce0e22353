/*
 * Builds the chat group by calling each listed route factory in turn, putting the Chat tag on its
 * operation and only then registering it with its handler.
 */
#include "routes.hpp"
#include "server/routers.hpp"

namespace server::routers {

ApiRouter chat_router() {
  namespace c = chat;
  ApiRouter group;
  for (auto make :
       {c::sessions_new::route, c::info::route, c::sessions_update::route, c::sessions_delete::route, c::list::route,
        c::history::route, c::llm_history::route, c::doc_session::route, c::completions::break_route}) {
    Route r = make();
    r.operation.operation["tags"] = OpenApiJson::array({"Chat"});
    group.routes(r.operation, std::move(r.handler));
  }
  return group;
}

}  // namespace server::routers
