#include <memory>
#include <string_view>

#include "model_hub/sparse.hpp"
#include "tracing/tracing.hpp"
#include "velmora_lib/background.hpp"
#include "velmora_lib/lifecycle.hpp"
#include "velmora_lib/lifecycle_steps.hpp"
#include "velmora_lib/qdrant.hpp"
#include "velmora_lib/shell/runtime.hpp"
#include "velmora_lib/starters.hpp"
#include "velmora_lib/state.hpp"
#include "velmora_lib/utils/init.hpp"
#include "velmora_utils/log.hpp"

namespace velmora_lib {
namespace {

// A stop asked for during the start ends it here: what was started so far is stopped
// as the shutdown stops it (and the database server by the undo steps when it is not
// registered yet), and the process ends with the usual stop status.
void end_here_if_stopped(const shell::App& app, std::string_view next) {
  if (!lifecycle::stop_asked()) return;
  TRACE_INFO("Velmora", "Stopping the start before {}", next);
  shell::Runtime::get().block_on(shutdown(app));
  lifecycle::end_stopped_start();
}

}  // namespace

tl::expected<void, std::string> setup(const shell::App& app) {
  utils::init_log(app.folders());
  utils::inti_env(app.folders());
  velmora_utils::log::clean_old_log(app.folders(), 3);
  model_hub::sparse_model_for_new_collections();  // said once here when BM42's files are missing
  app.manage(std::make_shared<background::BackgroundWork>());
  end_here_if_stopped(app, "the database");
  state::AppState::start_backend(app);
  end_here_if_stopped(app, "the background work");
  pipeline::start_pipeline_job(app);
  localsync::start_local_sync(app);
  command::model::init_ardomodel(app);
  end_here_if_stopped(app, "the vector server");
  if (auto started = qdrant::QdrantConfig::start(app); !started) {
    TRACE_ERROR("Velmora", "Init And Start Qdrant error. {}", started.error().display());
    return tl::unexpected(started.error().display());
  }
  end_here_if_stopped(app, "ready");
  qdrant::start_point_owner_correction(app);
  return {};
}

}  // namespace velmora_lib
