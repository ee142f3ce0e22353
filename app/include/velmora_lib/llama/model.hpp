#pragma once
// The roles of the local model servers: their ports, log files and command lines.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velmora_lib/shell/child.hpp"
#include "velmora_lib/utils/constants.hpp"
#include "velmora_utils/download/model.hpp"
#include "velmora_utils/listen_report.hpp"

namespace velmora_lib::llama::model {

enum class ModelType { Embedding, Reranker, Chat };

inline constexpr ModelType kAllRoles[] = {ModelType::Embedding, ModelType::Reranker, ModelType::Chat};

std::string debug_name(ModelType type);     // "Embedding"
std::string log_file_name(ModelType type);  // "embedding.log"
// The role's local port, resolved once per process (moved when its server found it
// taken by another program).
std::uint16_t port(ModelType type);
utils::constants::LocalPort& local_port(ModelType type);
// The role's server started on `to` because another program took `from`: the role's
// port and the configured model endpoints that named `from` name `to`.
void follow_moved_server(ModelType type, std::uint16_t from, std::uint16_t to);
ModelType from_catalogue(velmora_utils::download::model::ModelType type);

// "-m <model> --host 127.0.0.1 --port <port> --parallel 4 --no-webui", then
// "--embeddings -c 0 -ub -4096" for embedding and "--reranking" for the reranker.
std::vector<std::string> get_args(ModelType type, const std::string& model_path, std::uint16_t port);

// One started server.
struct ModelInfo {
  std::string log_path;
  std::shared_ptr<shell::CommandChild> child;
  ModelType type = ModelType::Chat;
  // Set by the log relay once the process has ended and been reaped.
  std::shared_ptr<std::atomic<bool>> exited = std::make_shared<std::atomic<bool>>(false);
  // What its output said about its port, read by the log relay.
  std::shared_ptr<velmora_utils::port::ListenReport> report = std::make_shared<velmora_utils::port::ListenReport>();
  // Answered its health route; an end from then on is unexpected unless stopped.
  bool ready = false;
};

}  // namespace velmora_lib::llama::model
