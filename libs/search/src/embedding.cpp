/*
 * Turns a query into dense and sparse vectors and rescores found chunks with a reranker model, all
 * through the model hub. The two vector functions are independent of each other and return once
 * the model has answered, while reranking is a coroutine. Reranking builds the query half of the
 * prompt once and the document half once per hit, in hit order, because the answer refers to hits
 * by their index in that list.
 */
#include "search/embedding.hpp"

#include <algorithm>
#include <string_view>

#include "conf/config.hpp"
#include "model_hub/embedding.hpp"
#include "model_hub/models.hpp"
#include "model_hub/reranker.hpp"
#include "model_hub/sparse.hpp"
#include "tracing/tracing.hpp"
#include "utils/utf8.hpp"

namespace search::embedding {

namespace {
constexpr const char* kTarget = "search::embedding";
constexpr std::size_t kKeptWhenNonePass = 10;
constexpr std::size_t kLoggedTop = 3;
constexpr std::size_t kLoggedChars = 100;
}  // namespace

// The fault of the model hub's error is copied onto the new one, since general_error is given just
// the text and a caller that tells faults apart would lose it.
Result<std::vector<float>> generate_dense_embedding(const std::string& query, std::stop_token stop) {
  TRACE_INFO(kTarget, "Generating embedding for query: {}", query);
  auto model = model_hub::EmbeddingModel::from_config();
  model_hub::CallSettings settings;
  settings.stop = std::move(stop);
  auto vector = model_hub::generate_embedding(model, nlohmann::json(query), settings);
  if (!vector) {
    Error failed = general_error("Failed to generate embedding: " + vector.error().message);
    failed.fault = vector.error().fault;
    return tl::unexpected(std::move(failed));
  }
  TRACE_INFO(kTarget, "Generated embedding with {} dimensions", vector->size());
  return std::move(*vector);
}

Result<SparseQueryVector> generate_sparse_embedding(const std::string& query, const std::string& sparse_model) {
  TRACE_INFO(kTarget, "Generating sparse embedding for query: {}", query);
  auto embedder = model_hub::sparse_model_inst(sparse_model);
  if (!embedder)
    return tl::unexpected(general_error("Failed to generate sparse embedding: " + embedder.error().message));
  // The embedder works on batches, so the query goes in as a batch of one, which borrows the
  // characters of `query`.
  std::string_view one[] = {query};
  auto embeddings = (*embedder)->query_embed(one);
  if (!embeddings)
    return tl::unexpected(general_error("Failed to generate sparse embedding: " + embeddings.error().message));
  TRACE_INFO(kTarget, "Successfully generated sparse vectors from model");
  if (embeddings->empty()) return tl::unexpected(general_error("No sparse embedding generated"));
  auto& first = embeddings->front();
  TRACE_INFO(kTarget, "Extracted first sparse vector from results");
  SparseQueryVector out;
  out.indices.reserve(first.indices.size());
  for (std::int32_t id : first.indices) out.indices.push_back(static_cast<std::uint32_t>(id));
  TRACE_INFO(kTarget, "Converted {} indices from i32 to u32", out.indices.size());
  out.values = std::move(first.values);
  TRACE_INFO(kTarget, "Generated sparse embedding with {} non-zero values", out.values.size());
  TRACE_INFO(kTarget, "Sparse embedding generation completed successfully");
  return out;
}

// Stops inside the user turn, with no closing tag: format_qwen3_document supplies it. The halves
// form a complete chat when joined query first, so a change to one has to fit the other.
std::string format_qwen3_query(const std::string& instruction, const std::string& query) {
  return "<|im_start|>system\nJudge whether the Document meets the requirements based on the Query and the Instruct "
         "provided. Note that the answer can only be \"yes\" or \"no\".<|im_end|>\n<|im_start|>user\n<Instruct>: " +
         instruction + "\n<Query>: " + query + "\n";
}

// The assistant turn is opened with an empty think block, so the model goes straight to its yes or
// no.
std::string format_qwen3_document(const std::string& text) {
  return "<Document>: " + text + "<|im_end|>\n<|im_start|>assistant\n<think>\n\n</think>\n\n";
}

boost::asio::awaitable<Result<std::vector<KBSearchResult>>> rerank_chunk_qwen3(std::vector<KBSearchResult> hits,
                                                                               std::string query,
                                                                               std::optional<std::string> instruction) {
  TRACE_INFO(kTarget, "Reranking {} chunks using Qwen3 reranker for query: {}", hits.size(), query);
  if (hits.empty()) co_return hits;
  const float threshold = conf::config()->reranker_threshold;
  const std::string query_prompt = format_qwen3_query(instruction ? *instruction : kDefaultInstruction, query);
  TRACE_INFO(kTarget, "Formatted query for Qwen3: {}", query_prompt);
  std::vector<std::string> documents;
  documents.reserve(hits.size());
  for (const auto& h : hits) documents.push_back(format_qwen3_document(h.text));
  TRACE_INFO(kTarget, "Formatted {} documents for Qwen3 reranking", documents.size());
  auto model = model_hub::RerankerModel::from_config();
  // The failure names the model RERANKER_MODEL sets, whichever it is.
  const std::string named = model.model;
  std::string prompt = query_prompt;
  auto reranked = co_await model_hub::rerank(std::move(model), std::move(prompt), std::move(documents));
  if (!reranked) {
    Error failed = general_error("Failed to rerank chunks with `" + named + "`: " + reranked.error().message);
    failed.fault = reranked.error().fault;
    co_return tl::unexpected(std::move(failed));
  }

  // Entries come sorted by score (ties in the service's order) and name the hit they score.
  std::vector<KBSearchResult> scored;
  scored.reserve(reranked->size());
  // Each hit is moved out once; an index the service names again copies the hit taken first.
  constexpr std::size_t kNotTaken = static_cast<std::size_t>(-1);
  std::vector<std::size_t> taken_at(hits.size(), kNotTaken);
  for (const auto& entry : *reranked) {
    // An index outside the list that was sent is dropped before it can reach taken_at or hits.
    if (entry.index >= hits.size()) continue;
    const std::size_t at = taken_at[entry.index];
    // With entries naming hits 2, 0, 2, the first moves hits[2] into scored[0] and the third
    // copies scored[0], because hits[2] has been moved from. The copied score does not matter, as
    // it is overwritten below.
    KBSearchResult hit = at == kNotTaken ? std::move(hits[entry.index]) : scored[at];
    taken_at[entry.index] = scored.size();
    hit.score = static_cast<float>(entry.score);
    scored.push_back(std::move(hit));
  }
  // The resizes below need this descending order, so that cutting the tail removes the lowest
  // scores.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
  const auto passed = static_cast<std::size_t>(
      std::count_if(scored.begin(), scored.end(), [&](const auto& h) { return h.score >= threshold; }));
  TRACE_INFO(kTarget, "Qwen3 reranking complete. Passed threshold: {} (threshold: {})", passed, f32_text(threshold));
  TRACE_INFO(kTarget, "Top 3 results after Qwen3 reranking:");
  for (std::size_t i = 0; i < scored.size() && i < kLoggedTop; ++i)
    TRACE_INFO(kTarget, "  {}. score: {}, text: {}", i + 1, f32_text(scored[i].score),
               ::utils::utf8::prefix(scored[i].text, kLoggedChars));
  // Scores 0.9, 0.5 and 0.3 against a threshold of 0.5 give passed = 2, and the resize keeps the
  // first two; a score equal to the threshold passes.
  if (passed > 0) {
    scored.resize(passed);
    co_return scored;
  }
  TRACE_INFO(kTarget, "No results passed Qwen3 reranker threshold, returning top 10");
  // These hits all lie below the threshold, so a caller cannot take a returned hit as a passing
  // one.
  if (scored.size() > kKeptWhenNonePass) scored.resize(kKeptWhenNonePass);
  co_return scored;
}

}  // namespace search::embedding
