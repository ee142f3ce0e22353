#include "velmora_lib/llama/model.hpp"

#include "velmora_lib/utils/constants.hpp"

namespace velmora_lib::llama::model {

std::string debug_name(ModelType type) {
  switch (type) {
    case ModelType::Embedding: return "Embedding";
    case ModelType::Reranker: return "Reranker";
    case ModelType::Chat: return "Chat";
  }
  return "Chat";
}

std::string log_file_name(ModelType type) {
  switch (type) {
    case ModelType::Embedding: return "embedding.log";
    case ModelType::Reranker: return "reranker.log";
    case ModelType::Chat: return "chat.log";
  }
  return "chat.log";
}

std::uint16_t port(ModelType type) {
  switch (type) {
    case ModelType::Embedding: return utils::constants::EMBEDDING_PORT();
    case ModelType::Reranker: return utils::constants::RERANKER_PORT();
    case ModelType::Chat: return utils::constants::ARDOMODEL_PORT();
  }
  return utils::constants::ARDOMODEL_PORT();
}

ModelType from_catalogue(velmora_utils::download::model::ModelType type) {
  using Catalogue = velmora_utils::download::model::ModelType;
  switch (type) {
    case Catalogue::Llm: return ModelType::Chat;
    case Catalogue::Embedding: return ModelType::Embedding;
    case Catalogue::Reranker: return ModelType::Reranker;
  }
  return ModelType::Chat;
}

std::vector<std::string> get_args(ModelType type, const std::string& model_path, std::uint16_t port) {
  // Loopback only: the servers answer this program and nothing else on the network.
  std::vector<std::string> args = {"-m",         model_path, "--host",    "127.0.0.1", "--port", std::to_string(port),
                                   "--parallel", "4",        "--no-webui"};
  if (type == ModelType::Embedding) args.insert(args.end(), {"--embeddings", "-c", "0", "-ub", "-4096"});
  if (type == ModelType::Reranker) args.push_back("--reranking");
  return args;
}

}  // namespace velmora_lib::llama::model
