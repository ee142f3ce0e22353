#pragma once
// Assembly of the one in-process API router and the state its handlers share.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "conf/config.hpp"
#include "local_sync/service_link.hpp"
#include "pipeline_job/apalis.hpp"
#include "seaorm_db/pool.hpp"
#include "server/chat_manager.hpp"
#include "server/key_seal.hpp"
#include "server/middlewares/auth.hpp"
#include "server/openapi.hpp"
#include "server/router.hpp"
#include "server/service_health.hpp"

namespace server {

// Shared by every handler and the authentication layer; copies are cheap and see the
// same registry, the same connection pool and the same look-ups.
struct AppState {
  ChatManager chat_manager;
  seaorm_db::DatabaseConnection db;
  // The caller look-ups of authentication (over `db` in the program).
  std::shared_ptr<middlewares::auth::CallerLookup> callers;
  // The job queue the upload and update handlers push to (absent in router-only tests).
  std::optional<pipeline_job::ApalisConn> queue;
  // Digests and sealed copies of API keys under the install's secret.
  std::shared_ptr<const KeySeal> keys;
  // The services run beside the API that are down; the health route reports them.
  std::shared_ptr<ServiceHealth> services = std::make_shared<ServiceHealth>();
  // The watch service of synced folders, which takes a folder's base as it is created.
  std::shared_ptr<local_sync::ServiceLink> local_sync = std::make_shared<local_sync::ServiceLink>();
};

// Builds the router: the route groups below conf::Config::build_uri of their prefixes,
// the root routes, the documentation, the static folder, then the layers (innermost
// first): error-response logging, authentication, body limit, state, CORS.
// `config` is read once here for the build and again by authentication per request.
// `extra` holds routes of the embedding program merged at the root under the same layers.
std::pair<Router, AppState> build_app(AppState state, middlewares::auth::ConfigSource config,
                                      const ApiRouter& extra = ApiRouter());

// The process's router over the process configuration, database and job queue. API
// keys are looked up by their digests under `api_key_secret`.
std::pair<Router, AppState> create_app(seaorm_db::DatabaseConnection db, std::string api_key_secret,
                                       pipeline_job::ApalisConn queue);

}  // namespace server
