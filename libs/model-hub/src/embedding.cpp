#include "model_hub/embedding.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "blocking/pool.hpp"
#include "openai_http.hpp"
#include "tracing/tracing.hpp"

namespace model_hub {

constexpr const char* kTarget = "model_hub::embedding";
namespace {

bool is_id_list(const nlohmann::json& v) {
  return v.is_array() && std::all_of(v.begin(), v.end(), [](const auto& x) { return x.is_number_integer(); });
}

// The four input shapes of the embeddings API.
std::optional<std::string> input_problem(const nlohmann::json& input) {
  if (input.is_string()) return std::nullopt;
  if (input.is_array()) {
    if (std::all_of(input.begin(), input.end(), [](const auto& x) { return x.is_string(); })) return std::nullopt;
    if (is_id_list(input)) return std::nullopt;
    if (std::all_of(input.begin(), input.end(), [](const auto& x) { return is_id_list(x); })) return std::nullopt;
  }
  return fmt::format("data did not match any variant of the embedding input (a string, a list of strings, a list "
                     "of token ids or a list of token-id lists): {}",
                     input.type_name());
}

std::optional<std::string> answer_problem(const nlohmann::json& doc) {
  if (!doc.is_object()) return "the answer is not an object";
  for (const char* key : {"object", "model", "data", "usage"})
    if (!doc.contains(key)) return fmt::format("missing field `{}`", key);
  if (!doc["data"].is_array()) return "`data` is not a list";
  for (const auto& item : doc["data"]) {
    if (!item.is_object()) return "an element of `data` is not an object";
    for (const char* key : {"index", "object", "embedding"})
      if (!item.contains(key)) return fmt::format("missing field `{}` in `data`", key);
    if (!item["index"].is_number_unsigned()) return "`index` is not an unsigned integer";
    const auto& e = item["embedding"];
    if (!e.is_array() || !std::all_of(e.begin(), e.end(), [](const auto& x) { return x.is_number(); }))
      return "`embedding` is not a list of numbers";
  }
  const auto& usage = doc["usage"];
  if (!usage.is_object() || !usage.contains("prompt_tokens") || !usage.contains("total_tokens"))
    return "`usage` lacks `prompt_tokens` or `total_tokens`";
  return std::nullopt;
}

detail::Endpoint endpoint_of(const EmbeddingModel& model) {
  return {model.endpoint + "/embeddings", model.api_key, "model_hub::embedding"};
}

Vector to_vector(const nlohmann::json& embedding) {
  Vector v;
  v.reserve(embedding.size());
  for (const auto& x : embedding) v.push_back(x.get<float>());
  return v;
}

}  // namespace

tl::expected<Vector, Error> generate_embedding(const EmbeddingModel& model, nlohmann::json input,
                                               const CallSettings& settings) {
  TRACE_INFO(kTarget, "Starting embedding generation");
  TRACE_INFO(kTarget, "OpenAI client created");
  if (auto problem = input_problem(input)) {
    std::string message = "Failed to parse input: " + *problem;
    TRACE_ERROR(kTarget, "{}", message);
    return tl::make_unexpected(Error{message, std::nullopt});
  }
  TRACE_INFO(kTarget, "Successfully parsed input");
  nlohmann::ordered_json body;
  body["model"] = model.model;
  body["input"] = nlohmann::ordered_json::parse(input.dump());
  TRACE_INFO(kTarget, "Embedding request built successfully");
  TRACE_INFO(kTarget, "Request: {}", body.dump());
  auto answer = detail::post_json(endpoint_of(model), body, answer_problem, settings);
  if (!answer) {
    TRACE_ERROR(kTarget, "Error creating embedding: {}", answer.error().text);
    return tl::make_unexpected(Error{answer.error().text, std::nullopt});
  }
  TRACE_INFO(kTarget, "Embedding created successfully");
  TRACE_TRACE(kTarget, "Response: {}", answer->dump());
  const auto& data = (*answer)["data"];
  if (data.empty()) {
    TRACE_ERROR(kTarget, "Failed to extract embedding: No embedding in response");
    return tl::make_unexpected(Error{"No embedding in response", std::nullopt});
  }
  TRACE_INFO(kTarget, "Embedding generation completed successfully");
  return to_vector(data.front()["embedding"]);
}

tl::expected<std::vector<Vector>, Error> generate_embedding_batch(const EmbeddingModel& model,
                                                                  const std::vector<std::string>& texts,
                                                                  const CallSettings& settings) {
  TRACE_INFO(kTarget, "[embedding] Generating embeddings for batch");
  TRACE_DEBUG(kTarget, "[embedding] input: {}", nlohmann::json(texts).dump());
  nlohmann::ordered_json body;
  body["model"] = model.model;
  body["input"] = texts;
  TRACE_INFO(kTarget, "[embedding] Sending request to embedding model");
  auto answer = detail::post_json(endpoint_of(model), body, answer_problem, settings);
  if (!answer) {
    TRACE_ERROR(kTarget, "Error creating embedding: {}", answer.error().text);
    return tl::make_unexpected(Error{"request embedding model failed", answer.error().text});
  }
  TRACE_INFO(kTarget, "embedding usage: {}", (*answer)["usage"].dump());

  // Each text must get exactly one vector: the answer is matched to the texts by index.
  const auto& data = (*answer)["data"];
  std::vector<const nlohmann::json*> by_index(texts.size(), nullptr);
  for (const auto& item : data) {
    auto index = item["index"].get<std::uint64_t>();
    if (index >= texts.size())
      return tl::make_unexpected(Error{"request embedding model failed",
                                       fmt::format("the answer has index {} for {} texts", index, texts.size())});
    if (by_index[index])
      return tl::make_unexpected(
          Error{"request embedding model failed", fmt::format("the answer repeats index {}", index)});
    by_index[index] = &item;
  }
  std::vector<Vector> out;
  out.reserve(texts.size());
  for (std::size_t i = 0; i < by_index.size(); ++i) {
    if (!by_index[i])
      return tl::make_unexpected(Error{"request embedding model failed",
                                       fmt::format("the answer has {} vectors for {} texts (index {} missing)",
                                                   data.size(), texts.size(), i)});
    out.push_back(to_vector((*by_index[i])["embedding"]));
  }
  return out;
}

boost::asio::awaitable<tl::expected<Vector, Error>> generate(EmbeddingModel model, nlohmann::json input,
                                                             CallSettings settings) {
  auto work = [model = std::move(model), input = std::move(input), settings = std::move(settings)](std::stop_token stop) mutable {
        settings.stop = stop;
        return generate_embedding(model, std::move(input), settings);
      };
  return blocking::run_stoppable(work);
}

boost::asio::awaitable<tl::expected<std::vector<Vector>, Error>> generate_batch(EmbeddingModel model,
                                                                                std::vector<std::string> texts,
                                                                                CallSettings settings) {
  auto work = [model = std::move(model), texts = std::move(texts), settings = std::move(settings)](std::stop_token stop) mutable {
        settings.stop = stop;
        return generate_embedding_batch(model, texts, settings);
      };
  return blocking::run_stoppable(work);
}

}  // namespace model_hub
