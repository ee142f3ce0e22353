#pragma once
// The client records of the three model services: three strings each, copied out of
// the configuration current when the record is built, and used by one operation.

#include <string>

namespace model_hub {

struct EmbeddingModel {
  std::string endpoint;  // base URL; "/embeddings" is appended as plain text
  std::string api_key;   // sent as a bearer token, an empty key included
  std::string model;

  // From the current configuration: EMBEDDING_ENDPOINT, INFINITY_API_KEY, EMBEDDING_MODEL.
  static EmbeddingModel from_config();
};

// LLMModel, the chat client, lives in model_hub/llm.hpp.

struct RerankerModel {
  std::string endpoint;  // "/rerank" is appended
  std::string api_key;
  std::string model;

  // RERANKER_ENDPOINT, INFINITY_API_KEY, RERANKER_MODEL.
  static RerankerModel from_config();
};

}  // namespace model_hub
