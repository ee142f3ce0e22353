/*
 * Maps each kind of llama server to its names, its local port and its command line. The lookups by
 * kind are switches with a return after them, so a value outside the enumerators is treated as
 * chat. local_port gives out a reference to a shared port object: port reads through it, and
 * follow_moved_server changes it together with the configured endpoints.
 */
#include "velmora_lib/llama/model.hpp"

#include "conf/config.hpp"
#include "velmora_lib/utils/constants.hpp"
#include "velmora_lib/utils/moved_port.hpp"

namespace velmora_lib::llama::model {

std::string debug_name(ModelType type) {
  switch (type) {
    case ModelType::Embedding: return "Embedding";
    case ModelType::Reranker: return "Reranker";
    case ModelType::Chat: return "Chat";
  }
  // Reached only by a value cast from outside the enumerators; with no default label, compilers
  // can still warn when a new enumerator lacks a case.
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

utils::constants::LocalPort& local_port(ModelType type) {
  switch (type) {
    case ModelType::Embedding: return utils::constants::embedding_port();
    case ModelType::Reranker: return utils::constants::reranker_port();
    case ModelType::Chat: return utils::constants::ardomodel_port();
  }
  return utils::constants::ardomodel_port();
}

std::uint16_t port(ModelType type) { return local_port(type).get(); }

void follow_moved_server(ModelType type, std::uint16_t from, std::uint16_t to) {
  local_port(type).follow(from, to);
  conf::update_config([&](conf::Config& c) {
    // All three endpoints go through the same rewrite, whichever type moved.
    for (std::string* endpoint : {&c.llm_endpoint, &c.embedding_endpoint, &c.reranker_endpoint})
      *endpoint = utils::with_moved_port(*endpoint, from, to);
  });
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

// The port is the caller's choice and is not read from local_port here. A chat server gets the
// base list alone; the other two kinds append their own flags.
std::vector<std::string> get_args(ModelType type, const std::string& model_path, std::uint16_t port) {
  // Loopback only: the servers answer this program and nothing else on the network.
  std::vector<std::string> args = {"-m",         model_path, "--host",    "127.0.0.1", "--port", std::to_string(port),
                                   "--parallel", "4",        "--no-webui"};
  if (type == ModelType::Embedding) args.insert(args.end(), {"--embeddings", "-c", "0", "-ub", "-4096"});
  if (type == ModelType::Reranker) args.push_back("--reranking");
  return args;
}

}  // namespace velmora_lib::llama::model
