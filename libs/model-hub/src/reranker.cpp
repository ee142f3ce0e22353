#include "model_hub/reranker.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "blocking/pool.hpp"
#include "model_hub/setting_hints.hpp"
#include "openai_http.hpp"
#include "tracing/tracing.hpp"
#include "utils/http.hpp"
#include "utils/json_text.hpp"
#include "utils/strict_json_members.hpp"

namespace model_hub {

constexpr const char* kTarget = "model_hub::reranker";
namespace {

// {"documents":[...],"model":...,"query":...}, compact. The body of a hundred passages is
// large: it is written straight out, and only text that is not valid UTF-8 goes through
// the JSON value, whose dump refuses it.
std::string body_text(const RerankerModel& model, const std::string& query, const std::vector<std::string>& documents) {
  std::size_t size = 64 + model.model.size() + query.size();
  for (const auto& d : documents) size += d.size() + 3;
  std::string text;
  text.reserve(size);
  text += R"({"documents":[)";
  bool written = true;
  for (std::size_t i = 0; i < documents.size() && written; ++i) {
    if (i) text += ',';
    written = utils::json_text::append_string(text, documents[i]);
  }
  text += R"(],"model":)";
  written = written && utils::json_text::append_string(text, model.model);
  text += R"(,"query":)";
  written = written && utils::json_text::append_string(text, query);
  text += '}';
  if (written) return text;
  nlohmann::ordered_json body;
  body["documents"] = documents;
  body["model"] = model.model;
  body["query"] = query;
  return body.dump();
}

// Sends the one request of a rerank call and returns the answer, whatever its status.
tl::expected<utils::http::Response, Error> send(const RerankerModel& model, const std::string& query,
                                      const std::vector<std::string>& documents, const CallSettings& settings,
                                      bool body_at_trace) {
  TRACE_INFO(kTarget, "Starting reranking process");
  TRACE_DEBUG(kTarget, "Query: {}", query);
  TRACE_DEBUG(kTarget, "Number of documents: {}", documents.size());
  std::string text = body_text(model, query, documents);
  if (body_at_trace) TRACE_TRACE(kTarget, "Request body prepared: {}", text);
  else TRACE_DEBUG(kTarget, "Request body prepared: {}", text);
  TRACE_INFO(kTarget, "Sending POST request to reranking endpoint");
  if (model.api_key.find_first_of("\r\n") != std::string::npos) {
    TRACE_ERROR(kTarget, "Failed to send request: the API key cannot be sent in a header");
    return tl::make_unexpected(Error{"the API key cannot be sent in a header", std::nullopt});
  }
  utils::http::Request request;
  request.method = "POST";
  request.url = model.endpoint + "/rerank";
  request.headers = {{"Authorization", "Bearer " + model.api_key}, {"Content-Type", "application/json"}};
  request.body = std::move(text);
  request.connect_timeout = settings.connect_timeout;
  request.timeout = settings.request_timeout;
  request.stop = settings.stop;
  utils::http::Client client;
  auto response = client.send(request);
  if (!response) {
    // A failure is told once, by whoever answers it.
    TRACE_DEBUG(kTarget, "Failed to send request: {}", response.error().message);
    return tl::make_unexpected(Error{response.error().message + unanswered_text(kRerankerServer.endpoint, model.endpoint),
                                     std::nullopt, utils::http::may_pass(response.error()),
                                     call_fault(utils::http::may_pass(response.error()), false, 0)});
  }
  return std::move(*response);
}

// What an answer that holds no results adds to the failure's text: a refused key names
// its setting, an answer no model server gives (`model_answer` false) the endpoint's.
std::string hint(const RerankerModel& model, const utils::http::Response& answer, bool model_answer) {
  return answered_text(kRerankerServer, model.endpoint + "/rerank", answer.status, model_answer);
}

// An answer that holds no results: the server's garbage, or a refusal the settings mend.
Error unread_answer(const utils::http::Response& answer, std::string text) {
  const bool passing = utils::http::may_pass(answer.status);
  return Error{std::move(text), std::nullopt, passing, call_fault(passing, true, answer.status)};
}

Error parse_failure(const utils::http::Response& answer, const std::string& text, std::string hint_text) {
  TRACE_DEBUG(kTarget, "Failed to parse response: {}", text);
  return unread_answer(answer, text + hint_text);
}

namespace sj = utils::strict_json;

sj::Result<RerankerResult> read_result(const sj::Value& value) {
  auto result = sj::Members::of(value, "RerankerResult");
  if (!result) return tl::unexpected(result.error());
  RerankerResult out;
  if (auto r = sj::assign(out.index, result->get("index", sj::read_u64)); !r) return tl::unexpected(r.error());
  auto document = result->record("document", "RerankerDoc");
  if (!document) return tl::unexpected(document.error());
  if (auto r = sj::assign(out.document.text, document->get("text", sj::read_string)); !r)
    return tl::unexpected(r.error());
  auto score = result->get("relevance_score", sj::read_f64);
  if (!score) return tl::unexpected(score.error());
  out.relevance_score = static_cast<float>(*score);
  return out;
}

// Strict reading of the answer records; members beside the declared ones are ignored.
sj::Result<RerankerResp> read_response(const sj::Value& doc) {
  auto answer = sj::Members::of(doc, "RerankerResp");
  if (!answer) return tl::unexpected(answer.error());
  auto results = answer->array("results");
  if (!results) return tl::unexpected(results.error());
  RerankerResp resp;
  for (const auto& value : **results) {
    auto result = read_result(value);
    if (!result) return tl::unexpected(result.error());
    resp.results.push_back(std::move(*result));
  }
  return resp;
}

std::string debug_text(const RerankerResp& resp) {
  std::string out = "RerankerResp { results: [";
  for (std::size_t i = 0; i < resp.results.size(); ++i) {
    const auto& r = resp.results[i];
    out += fmt::format("{}RerankerResult {{ index: {}, document: RerankerDoc {{ text: {} }}, relevance_score: {} }}",
                       i ? ", " : "", r.index, nlohmann::json(r.document.text).dump(), r.relevance_score);
  }
  return out + "] }";
}

// The loose reading of `rerank`: a member read where it has the expected kind and passed
// over otherwise. A key given twice counts with its last value.
const sj::Value* loose_member(const sj::Value& value, std::string_view key) {
  const auto* object = value.as_object();
  if (!object) return nullptr;
  for (auto it = object->rbegin(); it != object->rend(); ++it)
    if (it->first == key) return &it->second;
  return nullptr;
}

// An answer a model server gives: its results, or the error object it fails with.
bool model_answer(const sj::Value& doc) {
  return loose_member(doc, "results") != nullptr || loose_member(doc, "error") != nullptr;
}

// Any JSON number.
std::optional<double> loose_number(const sj::Value* value) {
  if (!value) return std::nullopt;
  if (const auto* i = std::get_if<std::int64_t>(&value->data)) return static_cast<double>(*i);
  if (const auto* u = std::get_if<std::uint64_t>(&value->data)) return static_cast<double>(*u);
  if (const auto* f = std::get_if<sj::Float>(&value->data)) return f->value;
  return std::nullopt;
}

// A non-negative integer written without fraction or exponent.
std::optional<std::uint64_t> loose_index(const sj::Value* value) {
  if (!value) return std::nullopt;
  if (const auto* i = std::get_if<std::int64_t>(&value->data); i && *i >= 0) return static_cast<std::uint64_t>(*i);
  if (const auto* u = std::get_if<std::uint64_t>(&value->data)) return *u;
  return std::nullopt;
}

}  // namespace

tl::expected<std::vector<RerankedDocument>, Error> rerank_documents(const RerankerModel& model,
                                                                    const std::string& query,
                                                                    const std::vector<std::string>& documents,
                                                                    const CallSettings& settings) {
  auto answer = send(model, query, documents, settings, false);
  if (!answer) return tl::make_unexpected(answer.error());
  auto read = sj::parse(answer->body);
  if (!read)
    return tl::make_unexpected(
        parse_failure(*answer, "error decoding response body: " + read.error(), hint(model, *answer, false)));
  const sj::Value& doc = *read;
  if (tracing::enabled(spdlog::level::debug, kTarget))
    TRACE_DEBUG(kTarget, "Received response: {}", doc.to_json().dump());
  const auto* results = loose_member(doc, "results");
  const auto* list = results ? results->as_array() : nullptr;
  if (!list) {
    TRACE_DEBUG(kTarget, "Failed to extract results: No results in response");
    return tl::make_unexpected(unread_answer(*answer, "No results in response" + hint(model, *answer, model_answer(doc))));
  }
  std::vector<RerankedDocument> out;
  for (const auto& r : *list) {
    const auto score = loose_number(loose_member(r, "relevance_score"));
    const auto index = loose_index(loose_member(r, "index"));
    if (!score || !index || *index >= documents.size()) continue;
    out.push_back(RerankedDocument{static_cast<std::size_t>(*index), documents[*index], *score});
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
  if (out.empty()) {
    TRACE_DEBUG(kTarget, "Reranking failed: No documents were successfully reranked");
    return tl::make_unexpected(unread_answer(*answer, "No documents were successfully reranked"));
  }
  TRACE_INFO(kTarget, "Reranking completed successfully");
  return out;
}

tl::expected<std::vector<RerankerResult>, Error> rerank_results(const RerankerModel& model, const std::string& query,
                                                                const std::vector<std::string>& documents,
                                                                const CallSettings& settings) {
  auto answer = send(model, query, documents, settings, true);
  if (!answer) return tl::make_unexpected(answer.error());
  auto doc = sj::parse(answer->body);
  if (!doc)
    return tl::make_unexpected(parse_failure(*answer, "error decoding response body: " + doc.error(), hint(model, *answer, false)));
  auto resp = read_response(*doc);
  if (!resp)
    return tl::make_unexpected(
        parse_failure(*answer, "error decoding response body: " + resp.error(), hint(model, *answer, model_answer(*doc))));
  TRACE_DEBUG(kTarget, "Received response result len: {}", resp->results.size());
  TRACE_TRACE(kTarget, "Received response: {}", debug_text(*resp));
  return std::move(resp->results);
}

boost::asio::awaitable<tl::expected<std::vector<RerankedDocument>, Error>> rerank(RerankerModel model,
                                                                                  std::string query,
                                                                                  std::vector<std::string> documents,
                                                                                  CallSettings settings) {
  auto work = [model = std::move(model), query = std::move(query), documents = std::move(documents),
               settings = std::move(settings)](std::stop_token stop) mutable {
    settings.stop = stop;
    return rerank_documents(model, query, documents, settings);
  };
  return blocking::run_stoppable(work);
}

boost::asio::awaitable<tl::expected<std::vector<RerankerResult>, Error>> rerank_non_document(
    RerankerModel model, std::string query, std::vector<std::string> documents, CallSettings settings) {
  auto work = [model = std::move(model), query = std::move(query), documents = std::move(documents),
               settings = std::move(settings)](std::stop_token stop) mutable {
    settings.stop = stop;
    return rerank_results(model, query, documents, settings);
  };
  return blocking::run_stoppable(work);
}

}  // namespace model_hub
