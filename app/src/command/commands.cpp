#include "velmora_lib/command/commands.hpp"
#include "blocking/pool.hpp"

#include "tracing/tracing.hpp"
#include "utils/utf8.hpp"
#include "velmora_lib/command/app_path.hpp"
#include "velmora_lib/command/data.hpp"
#include "velmora_lib/command/health.hpp"
#include "velmora_lib/command/model.hpp"
#include "velmora_lib/command/qdrant.hpp"
#include "velmora_lib/command/velmora.hpp"
#include "velmora_utils/log.hpp"

namespace velmora_lib::command {

boost::asio::awaitable<shell::CommandResult> export_logs(shell::App app, nlohmann::json) {
  TRACE_INFO("velmora_lib::command", "start export log");
  // Named first: g++ 12 destroys a closure twice when it is built inside a co_await.
  auto pack = [folders = app.folders()] { return velmora_utils::log::archive_log(folders); };
  auto archive = co_await blocking::run(pack);
  if (!archive) co_return tl::unexpected(archive.error());
  co_return nlohmann::json(::utils::utf8::lossy(archive->string()));
}

void register_commands(shell::CommandRegistry& registry) {
  registry.add("velmora", velmora::velmora);
  registry.add("velmora_stream", velmora::velmora_stream);
  registry.add("velmora_formdata", velmora::velmora_formdata);
  registry.add_bytes("velmora_formdata", velmora::velmora_formdata_bytes);
  registry.add("export_logs", export_logs);
  registry.add("select_model", model::select_model);
  registry.add("app_image_path", app_path::app_image_path);
  registry.add("get_model_state", model::get_model_state);
  registry.add("is_qdrant_alive", qdrant::is_qdrant_alive);
  registry.add("refresh_all_data", data::refresh_all_data);
  registry.add("refresh_database", data::refresh_database);
  registry.add("refresh_qdrant_data", data::refresh_qdrant_data);
  registry.add("health", health);
}

}  // namespace velmora_lib::command
