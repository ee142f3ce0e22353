#include <memory>

#include "model_hub/sparse.hpp"
#include "tracing/tracing.hpp"
#include "velmora_lib/background.hpp"
#include "velmora_lib/lifecycle_steps.hpp"
#include "velmora_lib/qdrant.hpp"
#include "velmora_lib/starters.hpp"
#include "velmora_lib/state.hpp"
#include "velmora_lib/utils/init.hpp"
#include "velmora_utils/log.hpp"

namespace velmora_lib {

tl::expected<void, std::string> setup(const shell::App& app) {
  utils::init_log(app.folders());
  utils::inti_env(app.folders());
  velmora_utils::log::clean_old_log(app.folders(), 3);
  model_hub::sparse_model_for_new_collections();  // said once here when BM42's files are missing
  app.manage(std::make_shared<background::BackgroundWork>());
  state::AppState::start_backend(app);
  pipeline::start_pipeline_job(app);
  localsync::start_local_sync(app);
  command::model::init_ardomodel(app);
  if (auto started = qdrant::QdrantConfig::start(app); !started) {
    TRACE_ERROR("Velmora", "Init And Start Qdrant error. {}", started.error().display());
    return tl::unexpected(started.error().display());
  }
  qdrant::start_point_owner_correction(app);
  return {};
}

}  // namespace velmora_lib
