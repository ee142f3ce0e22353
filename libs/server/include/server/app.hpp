#pragma once
// Assembly of the one in-process API router and the state its handlers share.
#include <memory>
#include <utility>

#include "conf/config.hpp"
#include "server/chat_manager.hpp"
#include "server/middlewares/auth.hpp"
#include "server/openapi.hpp"
#include "server/router.hpp"

namespace server {

// Shared by every handler and the authentication layer; copies are cheap and see the
// same registry and the same look-ups.
struct AppState {
  ChatManager chat_manager;
  std::shared_ptr<middlewares::auth::CallerLookup> callers;
};

// Builds the router: the route groups below conf::Config::build_uri of their prefixes,
// the root routes, the documentation, the static folder, then the layers (innermost
// first): error-response logging, authentication, body limit, state, CORS.
// `config` is read once here for the build and again by authentication per request.
// `extra` holds routes of the embedding program merged at the root under the same layers.
std::pair<Router, AppState> build_app(AppState state, middlewares::auth::ConfigSource config,
                                      const ApiRouter& extra = ApiRouter());

// The process's router over the process configuration.
std::pair<Router, AppState> create_app(std::shared_ptr<middlewares::auth::CallerLookup> callers);

}  // namespace server
