#pragma once
// A loopback OpenAI-compatible model server for tests: embeddings, reranking and chat
// completions on one port, the way the model clients call them ("<base>/embeddings",
// "<base>/rerank", "<base>/chat/completions").
//
// - Embeddings are deterministic: each word of a text adds a pseudo-random direction
//   seeded by the word's hash, and the sum is normalised, so texts that share words lie
//   near each other. `ModelFake::embed` computes the same vector in-process.
// - Rerank scores come from a rule (default: share of the query's words found in the
//   document); results are sorted by score, best first, each with its input index.
// - Chat answers are scripted per test and chosen per request, whole or streamed as
//   server-sent events (deltas, a usage chunk, "[DONE]"). `ChatReply::quoting` answers
//   the way a retrieval-grounded model does: it quotes the passage it was given that best
//   fits the question and names that passage's number.
// - Any endpoint can be given a queue of raw answers (error statuses, HTML, delays,
//   hangs, broken streams) that are used, one per request, before normal behaviour.
// Every request is recorded by the underlying FakeHttpServer.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support/fake_http.hpp"

namespace test_support {

// One numbered passage a chat request hands the model
// ("<passage id=N>\n<content>..</content>\n</passage>").
struct ChatPassage {
  std::string id;
  std::string text;
};

// One chat request as the fake received it.
struct ChatCall {
  nlohmann::json body;  // the request body
  bool stream = false;
  std::string model() const;
  // Text of the last message with role "user" ("" if none); list contents are joined.
  std::string last_user_message() const;
  // Text of all messages joined by newlines (to match on a system prompt, say).
  std::string all_text() const;
  // The passages of all messages, in order.
  std::vector<ChatPassage> passages() const;
  // The text inside "<question>..</question>" of the last user message, or that whole
  // message when it has no such part.
  std::string question() const;
};

// What the fake answers to one chat request.
struct ChatReply {
  std::string content;              // the whole answer
  std::vector<std::string> deltas;  // streamed pieces; empty: `content` in one piece
  bool with_usage = true;           // whole: "usage" member; streamed: a usage chunk before "[DONE]"
  int prompt_tokens = 11;
  int completion_tokens = 7;
  std::chrono::milliseconds delay{0};        // before the answer starts
  std::chrono::milliseconds delta_delay{0};  // between streamed frames
  bool break_mid_stream = false;             // streamed: first frame, then the connection drops
  // Streamed: called as each frame has been written (0 = the role frame, then one per delta).
  std::function<void(std::size_t)> on_frame_written;
  std::optional<FakeResponse> raw;  // answer this instead (status, HTML, hang, ...)

  static ChatReply text(std::string content);
  static ChatReply streamed(std::vector<std::string> deltas);
  static ChatReply status(int code, std::string body);  // e.g. 503 or a 429 quota error
  static ChatReply hang();
  // Quotes the passage that shares the most words with the question, naming its number:
  // `[N] "<passage text>"`, streamed a word at a time; "No passage answers this." when the
  // request carries no passage.
  static ChatReply quoting(const ChatCall& call);
};

class ModelFake {
 public:
  using ChatScript = std::function<ChatReply(const ChatCall&)>;
  using RerankRule = std::function<double(std::string_view query, std::string_view document)>;

  explicit ModelFake(int embedding_dim = 1024);
  ~ModelFake();
  ModelFake(const ModelFake&) = delete;
  ModelFake& operator=(const ModelFake&) = delete;

  // "http://127.0.0.1:<port>/v1": the endpoint setting of every model client.
  std::string base_url() const;
  FakeHttpServer& http();
  // Requests to one endpoint: "embeddings", "rerank" or "chat/completions".
  std::vector<FakeRequest> requests_to(const std::string& endpoint) const;

  // The vector the fake answers for `text`: unit length, `dim` values.
  static std::vector<float> embed(std::string_view text, int dim);
  // Lower-cased words: runs of ASCII letters and digits, and runs of other non-ASCII
  // bytes (so UTF-8 words stay whole).
  static std::vector<std::string> words(std::string_view text);
  // Share of the query's distinct words that occur in the document (0..1).
  static double word_overlap(std::string_view query, std::string_view document);

  void set_embedding_dim(int dim);
  // The length of the vectors the embeddings endpoint answers.
  int embedding_dim() const;
  void on_rerank(RerankRule rule);
  // Chooses the reply for each chat request (runs on the fake's connection threads).
  void on_chat(ChatScript script);
  // Successive replies, one per chat request; the last one repeats.
  void chat_replies(std::vector<ChatReply> replies);
  // Raw answers for `endpoint` ("embeddings", "rerank", "chat/completions"), used one
  // per request before the normal behaviour resumes.
  void inject(const std::string& endpoint, std::vector<FakeResponse> answers);

  // Consulted for every embeddings request (after injected answers) with the request's
  // texts; an answer it gives replaces the normal one.
  using EmbeddingRule = std::function<std::optional<FakeResponse>(const std::vector<std::string>& texts)>;
  void on_embedding(EmbeddingRule rule);
  // Each embeddings request is held this long inside the fake before it is answered.
  void set_embedding_latency(std::chrono::milliseconds latency);
  // How long at least one embeddings request was being answered, summed.
  std::chrono::steady_clock::duration embedding_busy_time() const;
  // The same for rerank requests.
  std::chrono::steady_clock::duration rerank_busy_time() const;
  // The most embeddings requests that were being answered at one time.
  std::size_t max_embeddings_in_flight() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace test_support
