// The strict JSON reader on the texts the search and the chat relay read. Each side
// reads the same bytes, held in memory, many times per round:
// - ours: `utils::strict_json::parse` (the direct reader into a Value: kinds kept,
//   floating point numbers with their text as written, repeated keys kept);
// - the reference: nlohmann::json::parse (the same lexing into a plain tree);
// - shown beside them: the event parser the reader falls back to on malformed text,
//   which every text went through before the direct reader.
// Texts: an embedding answer of 1,024 floats, a rerank answer of 100 results with
// their texts (about 90 KB), one streamed chat chunk, and a nested record with escapes
// and multi-byte text. Figures are the median microseconds per text over the rounds;
// `ratio` is ours / reference.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "strict_json_parse.hpp"
#include "utils/strict_json.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

std::string embedding_answer() {
  std::vector<float> vector;
  for (int i = 0; i < 1024; ++i) vector.push_back(static_cast<float>(std::sin(i * 0.37) * 0.08));
  return json{{"object", "list"},
              {"model", "bge-m3"},
              {"data", json::array({{{"object", "embedding"}, {"index", 0}, {"embedding", vector}}})},
              {"usage", {{"prompt_tokens", 12}, {"total_tokens", 12}}}}
      .dump();
}

std::string rerank_answer() {
  json results = json::array();
  for (int i = 0; i < 100; ++i) {
    std::string text = "Chunk " + std::to_string(i) + ": ";
    while (text.size() < 880) text += "The measured cross-section agrees with the prediction within 2\u03c3. ";
    results.push_back({{"index", i}, {"document", {{"text", text}}}, {"relevance_score", 1.0 / (i + 1.5)}});
  }
  return json{{"results", results}}.dump();
}

std::string chat_chunk() {
  return json{{"id", "chatcmpl-8d41f0c2"},
              {"object", "chat.completion.chunk"},
              {"created", 1766150000},
              {"model", "qwen3-8b"},
              {"choices", json::array({{{"index", 0}, {"delta", {{"content", " t417"}}}, {"finish_reason", nullptr}}})}}
      .dump();
}

std::string nested_record() {
  json steps = json::array();
  for (int i = 0; i < 12; ++i) {
    steps.push_back({{"id", "step-" + std::to_string(i)},
                     {"tool", i % 2 ? "kb_search" : "web_search"},
                     {"depends_on", json::array({i - 1, i - 2})},
                     {"args", {{"query", "Schr\u00f6dinger \"cat\" \\ states\n" + std::to_string(i)},
                               {"top_k", 8},
                               {"threshold", 0.35},
                               {"filters", {{"year", {{"gte", 2019}}}, {"tags", {"qm", "\u91cf\u5b50"}}}}}}});
  }
  return json{{"plan", {{"goal", "Compare decoherence models"}, {"steps", steps}}}}.dump();
}

template <typename Read>
double median_us(const std::string& text, int per_round, Read read) {
  std::vector<double> rounds;
  for (int round = 0; round < 15; ++round) {
    const auto start = Clock::now();
    for (int i = 0; i < per_round; ++i) read(text);
    rounds.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() / per_round);
  }
  std::sort(rounds.begin(), rounds.end());
  return rounds[rounds.size() / 2];
}

}  // namespace

int main() {
  struct Case {
    const char* name;
    std::string text;
    int per_round;
  };
  const Case cases[] = {
      {"embedding", embedding_answer(), 200},
      {"rerank", rerank_answer(), 100},
      {"chunk", chat_chunk(), 20000},
      {"record", nested_record(), 2000},
  };
  std::string result = "RESULT strict_json";
  std::size_t sink = 0;
  for (const auto& c : cases) {
    auto ours = [&](const std::string& text) {
      auto value = utils::strict_json::parse(text);
      if (!value) std::abort();
      sink += value->data.index();
    };
    auto events = [&](const std::string& text) {
      auto value = utils::strict_json::detail::parse_by_events(text);
      if (!value) std::abort();
      sink += value->data.index();
    };
    auto reference = [&](const std::string& text) { sink += json::parse(text).size(); };
    const double ours_us = median_us(c.text, c.per_round, ours);
    const double reference_us = median_us(c.text, c.per_round, reference);
    const double events_us = median_us(c.text, c.per_round, events);
    std::printf("%-10s %7zu bytes  ours %9.3f us  reference %9.3f us  events %9.3f us  ratio %.2f\n", c.name,
                c.text.size(), ours_us, reference_us, events_us, ours_us / reference_us);
    char figures[256];
    std::snprintf(figures, sizeof figures, " %s_us=%.3f %s_ref_us=%.3f %s_events_us=%.3f %s_ratio=%.2f", c.name, ours_us,
                  c.name, reference_us, c.name, events_us, c.name, ours_us / reference_us);
    result += figures;
  }
  std::printf("%s\n", result.c_str());
  return sink == 0 ? 1 : 0;
}
