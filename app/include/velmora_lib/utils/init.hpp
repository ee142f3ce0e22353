#pragma once
// The first two set-up steps: the log outputs, then the environment file.
#include "velmora_utils/app_handle.hpp"

namespace velmora_lib::llama::manager {
struct LocalModelUrl {
  std::string embedding;
  std::string reranker;
  std::string chat;
};
}  // namespace velmora_lib::llama::manager

namespace velmora_lib::utils {

// Coloured standard output plus daily files in the log folder; ends start-up with
// "failed to set global default subscriber" when an output is installed already.
void init_log(const velmora_utils::AppHandle& app);

// Writes "env" into the data folder from the "resources/env" template (placeholders
// filled, mode 0600), loads it without overriding the process environment, builds the
// configuration and remembers its online model endpoints. Fatal problems end start-up.
void inti_env(const velmora_utils::AppHandle& app);
// The same with an explicit resource folder (nothing = not resolvable).
void inti_env_with(const velmora_utils::AppHandle& app, const std::optional<std::filesystem::path>& resources);

void using_online_model();
void using_local_model(const llama::manager::LocalModelUrl& urls);

// Fills the placeholders of the template (folders, ports, database password).
std::string fill_env_template(std::string text, const std::filesystem::path& data_dir,
                              const std::filesystem::path& log_dir, const std::string& pg_password);

}  // namespace velmora_lib::utils
