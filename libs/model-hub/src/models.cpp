/*
 * Fills the embedding and reranker models from the configuration; both share one API key but have
 * their own endpoints.
 */
#include "model_hub/models.hpp"

#include "conf/config.hpp"

namespace model_hub {

EmbeddingModel EmbeddingModel::from_config() {
  auto c = conf::config();
  return {c->embedding_endpoint, c->infinity_api_key, c->embedding_model};
}

RerankerModel RerankerModel::from_config() {
  auto c = conf::config();
  return {c->reranker_endpoint, c->infinity_api_key, c->reranker_model};
}

}  // namespace model_hub
