#include "server/app.hpp"

#include <cstdint>
#include <filesystem>

#include "server/db_caller_lookup.hpp"
#include "server/docs.hpp"
#include "server/middlewares/cors.hpp"
#include "server/middlewares/layers.hpp"
#include "server/middlewares/log_error_resp.hpp"
#include "server/routers.hpp"
#include "server/static_files.hpp"
#include "tracing/tracing.hpp"

namespace server {

std::pair<Router, AppState> build_app(AppState state, middlewares::auth::ConfigSource config, const ApiRouter& extra) {
  const auto cfg = config();

  ApiRouter api(api_doc());
  api.merge(examples::routes());
  api.nest(cfg->build_uri("/knowledge_documents"), routers::knowledge_documents_router());
  api.nest(cfg->build_uri("/user"), routers::user_router());
  api.nest(cfg->build_uri("/team"), routers::team_router());
  api.nest(cfg->build_uri("/api_key"), routers::api_key_router());
  api.nest(cfg->build_uri("/knowledge_base"), routers::knowledge_base_router());
  api.nest(cfg->build_uri("/chat"), routers::chat_router());
  api.nest(cfg->build_uri("/note"), routers::note_router());
  api.nest(cfg->build_uri("/knowledge_document"), routers::search_router());
  api.merge(routers::chat::completions::completions_routes());
  api.routes(health_operation(), health);
  api.merge(extra);

  auto [router, document] = api.split_for_parts();

  std::filesystem::path static_dir = std::filesystem::path(cfg->local_file_dir) / "files/";
  TRACE_INFO("server", "Static dir: {}", static_dir.string());

  router.merge(docs::swagger_ui("/api-docs/openapi.json"));
  router.merge(docs::openapi_json(document));
  router.merge(docs::scalar(document));
  router.route("/static", {http::verb::get, http::verb::head}, serve_dir(static_dir));
  router.route("/static/{*path}", {http::verb::get, http::verb::head}, serve_dir(static_dir));

  router.layer(middlewares::log_error_resp::log_error_response);
  router.layer(middlewares::auth::auth_middleware(state.callers, config));
  // MiB to bytes, saturating rather than wrapping for absurd settings.
  const std::uint64_t mib = cfg->max_upload_size_mb;
  const std::size_t limit = mib > (SIZE_MAX >> 20) ? SIZE_MAX : static_cast<std::size_t>(mib) << 20;
  router.layer(middlewares::body_limit_layer(limit));
  router.with_state(std::make_shared<const AppState>(state));
  router.layer(middlewares::cors::cors_layer());
  return {std::move(router), std::move(state)};
}

std::pair<Router, AppState> create_app(seaorm_db::DatabaseConnection db, std::string api_key_secret,
                                       pipeline_job::ApalisConn queue) {
  auto keys = std::make_shared<const KeySeal>(api_key_secret);
  auto callers = std::make_shared<DbCallerLookup>(db, std::move(api_key_secret));
  return build_app(AppState{ChatManager(), std::move(db), std::move(callers), std::move(queue), std::move(keys)},
                   [] { return conf::config(); });
}

}  // namespace server
