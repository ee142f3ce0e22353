#pragma once
// Dense embeddings from an OpenAI-compatible "/embeddings" endpoint.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "model_hub/call_settings.hpp"
#include "model_hub/error.hpp"
#include "model_hub/models.hpp"

namespace model_hub {

using Vector = std::vector<float>;

// `input`: a string, a list of strings, a list of token ids or a list of token-id lists.
// Returns the vector of the answer's first element.
tl::expected<Vector, Error> generate_embedding(const EmbeddingModel& model, nlohmann::json input,
                                               const CallSettings& settings = {});
// One request for the whole list; vectors are matched to texts by their index, and an
// answer that misses, repeats or adds an index is an error.
tl::expected<std::vector<Vector>, Error> generate_embedding_batch(const EmbeddingModel& model,
                                                                  const std::vector<std::string>& texts,
                                                                  const CallSettings& settings = {});

// The same, awaited from a coroutine.
boost::asio::awaitable<tl::expected<Vector, Error>> generate(EmbeddingModel model, nlohmann::json input,
                                                             CallSettings settings = {});
boost::asio::awaitable<tl::expected<std::vector<Vector>, Error>> generate_batch(EmbeddingModel model,
                                                                                std::vector<std::string> texts,
                                                                                CallSettings settings = {});

}  // namespace model_hub
