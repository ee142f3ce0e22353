/*
 * Turns text or token ids into vectors through an OpenAI-style embeddings endpoint. The single
 * call checks the shape of its input, the batch call sends its texts as they are; both give
 * post_json a reader that checks the answer member by member and fills a local Answer. The single
 * call returns the first vector, while the batch puts the vectors back into the order of the
 * texts. The awaitable forms run the blocking ones through the blocking pool, with its stop token
 * placed in the settings.
 */
#include "model_hub/embedding.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "blocking/pool.hpp"
#include "openai_http.hpp"
#include "tracing/tracing.hpp"
#include "utils/strict_json_members.hpp"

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
    // An empty array passes here, since all_of holds when there is nothing to test. A mixed one
    // such as ["a", 1] fails all three tests and reaches the message below.
    if (std::all_of(input.begin(), input.end(), [](const auto& x) { return x.is_string(); })) return std::nullopt;
    if (is_id_list(input)) return std::nullopt;
    if (std::all_of(input.begin(), input.end(), [](const auto& x) { return is_id_list(x); })) return std::nullopt;
  }
  return fmt::format(
      "data did not match any variant of the embedding input (a string, a list of strings, a list "
      "of token ids or a list of token-id lists): {}",
      input.type_name());
}

namespace sj = utils::strict_json;

// One vector of an answer with the index of the text it belongs to.
struct AnswerItem {
  std::uint64_t index = 0;
  Vector vector;
};

struct Answer {
  std::vector<AnswerItem> items;  // in answer order
  std::string usage;              // as JSON, for the log
};

// The first element that is not a number ends the read with its error, so a partial vector is
// never returned. The numbers are read as doubles and narrowed to float.
sj::Result<Vector> read_vector(const sj::Value& value) {
  const auto* numbers = value.as_array();
  if (!numbers) return tl::unexpected(sj::invalid_type(value, "a sequence"));
  Vector out;
  out.reserve(numbers->size());
  for (const auto& number : *numbers) {
    auto x = sj::read_f64(number);
    if (!x) return tl::unexpected(x.error());
    out.push_back(static_cast<float>(*x));
  }
  return out;
}

sj::Result<AnswerItem> read_item(const sj::Value& value) {
  auto item = sj::Members::of(value, "Embedding");
  if (!item) return tl::unexpected(item.error());
  AnswerItem out;
  std::string object;
  if (auto r = sj::assign(out.index, item->get("index", sj::read_u64)); !r) return tl::unexpected(r.error());
  // Read only to require that the member is there and is a text; the value is dropped.
  if (auto r = sj::assign(object, item->get("object", sj::read_string)); !r) return tl::unexpected(r.error());
  if (auto r = sj::assign(out.vector, item->get("embedding", read_vector)); !r) return tl::unexpected(r.error());
  return out;
}

// {"object", "model", "data": [{"index", "object", "embedding"}], "usage": {"prompt_tokens", "total_tokens"}};
// other members are ignored.
std::optional<std::string> read_answer(const sj::Value& doc, Answer& out) {
  auto answer = sj::Members::of(doc, "CreateEmbeddingResponse");
  if (!answer) return answer.error();
  for (const char* name : {"object", "model"})
    if (auto text = answer->get(name, sj::read_string); !text) return text.error();
  auto data = answer->array("data");
  if (!data) return data.error();
  // Items are appended to `out`, which is not cleared first, so it must come in empty. post_json
  // does not repeat an attempt whose answer the reader refused, so one call fills it at most once.
  for (const auto& value : **data) {
    auto item = read_item(value);
    if (!item) return item.error();
    out.items.push_back(std::move(*item));
  }
  auto usage = answer->record("usage", "EmbeddingUsage");
  if (!usage) return usage.error();
  for (const char* name : {"prompt_tokens", "total_tokens"})
    if (auto count = usage->get(name, sj::read_u32); !count) return count.error();
  // The record was read just above, so the member is known to exist and the result needs no check.
  // The whole object is kept, including members not looked at here.
  out.usage = (*answer->required("usage"))->to_json().dump();
  return std::nullopt;
}

detail::Endpoint endpoint_of(const EmbeddingModel& model) {
  // The bare base travels beside the full URL because the error texts use both: the base when no
  // answer came, the URL when the server answered.
  return {model.endpoint + "/embeddings", model.api_key, "model_hub::embedding", kEmbeddingServer, model.endpoint};
}

}  // namespace

tl::expected<Vector, Error> generate_embedding(const EmbeddingModel& model, nlohmann::json input,
                                               const CallSettings& settings) {
  TRACE_INFO(kTarget, "Starting embedding generation");
  TRACE_INFO(kTarget, "OpenAI client created");
  // A malformed input is refused here, before any request is made.
  if (auto problem = input_problem(input)) {
    std::string message = "Failed to parse input: " + *problem;
    TRACE_ERROR(kTarget, "{}", message);
    return tl::make_unexpected(Error{message, std::nullopt});
  }
  TRACE_INFO(kTarget, "Successfully parsed input");
  nlohmann::ordered_json body;
  body["model"] = model.model;
  // Goes through text to get from the plain json of the caller to the ordered kind used for the
  // body.
  body["input"] = nlohmann::ordered_json::parse(input.dump());
  TRACE_INFO(kTarget, "Embedding request built successfully");
  TRACE_INFO(kTarget, "Request: {}", body.dump());
  Answer answer;
  // The reader runs inside post_json, so the reference to the local answer stays valid. The
  // response is dumped only when trace logging is on, as a vector makes a long text.
  auto read = [&answer](const sj::Value& doc) {
    if (tracing::enabled(spdlog::level::trace, kTarget)) TRACE_TRACE(kTarget, "Response: {}", doc.to_json().dump());
    return read_answer(doc, answer);
  };
  auto done = detail::post_json(endpoint_of(model), body, read, settings);
  // A failure is told once, by whoever answers it.
  if (!done) {
    TRACE_DEBUG(kTarget, "Error creating embedding: {}", done.error().text);
    // Besides the text, the error carries whether a later call may succeed and what kind of fault
    // it was, so the caller can decide without reading the text.
    return tl::make_unexpected(
        Error{done.error().text, std::nullopt, done.error().may_pass, detail::fault_of(done.error())});
  }
  TRACE_INFO(kTarget, "Embedding created successfully");
  // An empty `data` list passes read_answer, so it has to be caught before front() is called.
  if (answer.items.empty()) {
    TRACE_DEBUG(kTarget, "Failed to extract embedding: No embedding in response");
    return tl::make_unexpected(Error{"No embedding in response", std::nullopt, false, utils::Fault::Garbage});
  }
  TRACE_INFO(kTarget, "Embedding generation completed successfully");
  // The first item in answer order is taken, whatever its index, so an input listing several texts
  // still yields one vector.
  return std::move(answer.items.front().vector);
}

// An empty list of texts is sent as well; it then succeeds only if the answer holds no vectors,
// because any index is out of range for zero texts.
tl::expected<std::vector<Vector>, Error> generate_embedding_batch(const EmbeddingModel& model,
                                                                  const std::vector<std::string>& texts,
                                                                  const CallSettings& settings) {
  TRACE_INFO(kTarget, "[embedding] Generating embeddings for batch");
  TRACE_DEBUG(kTarget, "[embedding] input: {}", nlohmann::json(texts).dump());
  nlohmann::ordered_json body;
  body["model"] = model.model;
  body["input"] = texts;
  TRACE_INFO(kTarget, "[embedding] Sending request to embedding model");
  Answer answer;
  auto read = [&answer](const sj::Value& doc) { return read_answer(doc, answer); };
  auto done = detail::post_json(endpoint_of(model), body, read, settings);
  if (!done) {
    TRACE_ERROR(kTarget, "Error creating embedding: {}", done.error().text);
    return tl::make_unexpected(
        Error{"request embedding model failed", done.error().text, done.error().may_pass, detail::fault_of(done.error())});
  }
  TRACE_INFO(kTarget, "embedding usage: {}", answer.usage);

  // Each text must get exactly one vector: the answer is matched to the texts by index.
  std::vector<AnswerItem*> by_index(texts.size(), nullptr);
  // The slots point into answer.items, so that vector must not grow until the vectors have been
  // moved out below. For 3 texts, answers with indexes 2, 0, 1 each fill their own slot; an index
  // 3 is refused as out of range and a second 0 as a repeat.
  for (auto& item : answer.items) {
    const auto index = item.index;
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
    // With range and repeats already checked, an empty slot means too few vectors: indexes 0 and 2
    // for 3 texts stop here at i = 1.
    if (!by_index[i])
      return tl::make_unexpected(Error{"request embedding model failed",
                                       fmt::format("the answer has {} vectors for {} texts (index {} missing)",
                                                   answer.items.size(), texts.size(), i)});
    out.push_back(std::move(by_index[i]->vector));
  }
  return out;
}

boost::asio::awaitable<tl::expected<Vector, Error>> generate(EmbeddingModel model, nlohmann::json input,
                                                             CallSettings settings) {
  // This is a plain function and not a coroutine, so its parameters end when it returns; the
  // lambda must own them. It moves the input out when it runs and is therefore good for one run.
  auto work = [model = std::move(model), input = std::move(input),
               settings = std::move(settings)](std::stop_token stop) mutable {
    // Replaces any token the caller had put into the settings; from here on only the one handed in
    // by the pool can stop the call.
    settings.stop = stop;
    return generate_embedding(model, std::move(input), settings);
  };
  return blocking::run_stoppable(work);
}

boost::asio::awaitable<tl::expected<std::vector<Vector>, Error>> generate_batch(EmbeddingModel model,
                                                                                std::vector<std::string> texts,
                                                                                CallSettings settings) {
  auto work = [model = std::move(model), texts = std::move(texts),
               settings = std::move(settings)](std::stop_token stop) mutable {
    settings.stop = stop;
    return generate_embedding_batch(model, texts, settings);
  };
  return blocking::run_stoppable(work);
}

}  // namespace model_hub
