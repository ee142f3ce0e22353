#include "velmora_lib/command/model.hpp"
#include "blocking/pool.hpp"

#include <fmt/format.h>

#include "conf/config.hpp"
#include "tracing/tracing.hpp"
#include "velmora_lib/command/args.hpp"
#include "velmora_lib/lifecycle.hpp"
#include "velmora_lib/llama/download_host.hpp"
#include "velmora_lib/utils/constants.hpp"
#include "velmora_lib/utils/init.hpp"
#include "velmora_utils/path.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace velmora_lib::command::model {
namespace {

constexpr const char* kTarget = "velmora_lib::command::model";

using llama::manager::LlamaManager;
using velmora_utils::download::model::ModelList;
using velmora_utils::download::model::Quality;
using velmora_utils::download::state::ModelMode;
using velmora_utils::download::state::ModelState;
using Role = llama::model::ModelType;

// Each endpoint goes to its local server while that server runs, else to the online
// endpoint remembered at start-up.
asio::awaitable<void> point_endpoints(LlamaManager& manager) {
  const auto urls = manager.local_model_url();
  const bool embedding = co_await manager.is_running(Role::Embedding);
  const bool reranker = co_await manager.is_running(Role::Reranker);
  const bool chat = co_await manager.is_running(Role::Chat);
  const auto online_chat = utils::constants::ARDOMODEL_ONLINE_URL().get();
  const auto online_embedding = utils::constants::EMBEDDING_ONLINE_URL().get();
  const auto online_reranker = utils::constants::RERANKER_ONLINE_URL().get();
  conf::update_config([&](conf::Config& c) {
    if (chat) c.llm_endpoint = urls.chat;
    else if (online_chat) c.llm_endpoint = *online_chat;
    if (embedding) c.embedding_endpoint = urls.embedding;
    else if (online_embedding) c.embedding_endpoint = *online_embedding;
    if (reranker) c.reranker_endpoint = urls.reranker;
    else if (online_reranker) c.reranker_endpoint = *online_reranker;
  });
}

std::string model_path(const shell::App& app, const velmora_utils::download::model::ModelFile& row) {
  return (velmora_utils::path::model_dir(app.folders()) / row.file_name()).string();
}

// Starts the servers of `rows`; roles in `keep_running` are left alone while they run.
// The first failure is the answer; the other servers are still tried.
asio::awaitable<tl::expected<void, std::string>> start_servers(
    shell::App app, LlamaManager& manager, const std::vector<velmora_utils::download::model::ModelFile>& rows,
    bool keep_running_base) {
  tl::expected<void, std::string> outcome;
  for (const auto& row : rows) {
    const Role role = llama::model::from_catalogue(row.type);
    if (keep_running_base && role != Role::Chat && co_await manager.is_running(role)) continue;
    TRACE_INFO(kTarget, "start model {}", row.debug_text());
    std::string path = model_path(app, row);
    auto started = co_await manager.start_model(app, role, std::move(path), llama::model::port(role));
    if (!started && outcome) outcome = tl::unexpected(started.error());
  }
  co_return outcome;
}

tl::expected<ModelMode, std::string> read_mode(const nlohmann::json& args) {
  return read_arg<ModelMode>(args, "select_model", "mode", &ModelMode::from_json);
}

}  // namespace

asio::awaitable<shell::CommandResult> get_model_state(shell::App app, nlohmann::json) {
  auto cell = app.try_state<ModelStateCell>();
  if (!cell) co_return tl::unexpected(std::string(kNotInitialized));
  ModelState state;
  {
    auto guard = co_await cell->mutex.scoped_lock();
    state = cell->state;
  }
  if (state.selected_model.is_online()) {
    utils::using_online_model();
  } else {
    TRACE_INFO(kTarget, "local model quality {}",
               velmora_utils::download::model::debug_name(*state.selected_model.local));
    if (auto manager = app.try_state<LlamaManager>()) {
      TRACE_INFO(kTarget, "replace model url with {}", llama::manager::debug_text(manager->local_model_url()));
      co_await point_endpoints(*manager);
    }
  }
  co_return nlohmann::json(state.to_json());
}

asio::awaitable<shell::CommandResult> select_model(shell::App app, nlohmann::json args) {
  auto mode = read_mode(args);
  if (!mode) co_return tl::unexpected(mode.error());
  auto channel = read_channel_arg(args, "select_model", "progressChannel");
  if (!channel) co_return tl::unexpected(channel.error());
  auto cell = app.try_state<ModelStateCell>();
  auto manager = app.try_state<LlamaManager>();
  if (!cell || !manager) co_return tl::unexpected(std::string(kNotInitialized));

  if (mode->is_online()) {
    TRACE_INFO(kTarget, "stop all local models");
    co_await manager->stop_all();
    auto guard = co_await cell->mutex.scoped_lock();
    cell->state.selected_model = ModelMode::online();
    utils::using_online_model();
    co_return nlohmann::json(nullptr);
  }

  const Quality quality = *mode->local;
  (void)co_await manager->stop_model(Role::Chat);
  // Held through the download and the server start: one selection at a time.
  auto guard = co_await cell->mutex.scoped_lock();
  const auto host = llama::download_host(app);
  const bool present = co_await cell->state.download(host, quality, *channel);
  tl::expected<void, std::string> started;
  if (present) {
    const auto rows = ModelList::for_host(host).model_list_by_quality(quality);
    started = co_await start_servers(app, *manager, rows, true);
  } else {
    started = tl::unexpected(fmt::format("the {} model files could not all be downloaded",
                                         velmora_utils::download::model::json_name(quality)));
  }
  co_await point_endpoints(*manager);
  if (!started) co_return tl::unexpected(started.error());
  co_return nlohmann::json(nullptr);
}

asio::awaitable<void> init_ardomodel_task(shell::App app) {
  if (lifecycle::stop_asked()) co_return;
  TRACE_INFO(kTarget, "init ardomodel state");
  auto load = [app] { return ModelState::load(llama::download_host(app)); };
  ModelState state = co_await blocking::run(load);
  TRACE_INFO(kTarget, "ardomodel state {}", state.debug_text());
  auto manager = std::make_shared<LlamaManager>();
  // Registered before any server starts, so that a stop meanwhile ends what it started;
  // no model server is started once the program stops.
  app.manage(manager);
  if (lifecycle::stop_asked()) co_return;
  if (!state.selected_model.is_online()) {
    const Quality quality = *state.selected_model.local;
    TRACE_INFO(kTarget, "using local model, quality {}", velmora_utils::download::model::debug_name(quality));
    const auto rows = ModelList::for_host(llama::download_host(app)).model_list_by_quality(quality);
    auto started = co_await start_servers(app, *manager, rows, false);
    if (lifecycle::stop_asked()) {
      TRACE_INFO(kTarget, "model start-up ended with the stop");
      co_return;
    }
    if (!started) TRACE_ERROR(kTarget, "start local models failed, {}", started.error());
    TRACE_INFO(kTarget, "using local model url");
    co_await point_endpoints(*manager);
  } else {
    TRACE_INFO(kTarget, "using online model");
    utils::using_online_model();
  }
  auto cell = std::make_shared<ModelStateCell>();
  cell->state = std::move(state);
  app.manage(cell);
}

asio::awaitable<void> stop_models_and_save(shell::App app) {
  TRACE_INFO(kTarget, "stop all llama cpp model");
  if (auto manager = app.try_state<LlamaManager>()) {
    TRACE_INFO("velmora_lib::llama::manager", "stop all models");
    co_await manager->stop_all();
  }
  if (auto cell = app.try_state<ModelStateCell>()) {
    TRACE_INFO("Velmora", "save ardomodel state");
    auto guard = co_await cell->mutex.scoped_lock();
    if (auto saved = cell->state.save(llama::download_host(app)); !saved)
      TRACE_WARN(kTarget, "save model state failed, {}", saved.error().display());
  }
}

}  // namespace velmora_lib::command::model
