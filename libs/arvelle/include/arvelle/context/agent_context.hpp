#pragma once
// The state of one chat turn, shared by every agent, executor and tool of the turn: the
// event channel towards the client, the conversation history, the passages found, the
// cancellation registry, the sampling settings, the model client, the database handle
// and the turn's parameters as read-only metadata. Copies share all of it except the
// plain settings.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/container_hash/hash.hpp>
#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "arvelle/completion/client.hpp"
#include "arvelle/context/event_channel.hpp"
#include "arvelle/context/params.hpp"
#include "arvelle/error.hpp"
#include "arvelle/event.hpp"
#include "arvelle/passage.hpp"
#include "arvelle/tasks/task.hpp"
#include "async_sync/async_mutex.hpp"
#include "async_sync/cancellation_token.hpp"
#include "seaorm_db/pool.hpp"
#include "seaorm_db/query/permission.hpp"
#include "search/kb_search/types.hpp"

namespace arvelle {

class Agent;
using completion::CompletionRequest;
using completion::Message;
using passage::Document;

inline constexpr const char* kContextTarget = "arvelle::context::agent_context";
inline constexpr std::size_t kEventChannelCapacity = 10;
inline constexpr std::uint64_t kPromptTokenBudget = 6000;

// The text after the first occurrence of `marker`, or nothing when it does not occur.
std::optional<std::string> get_text_after_substring(std::string_view text, std::string_view marker);

class AgentContext {
 public:
  // A new turn: its context and the receiving end of its event channel.
  static std::pair<Ctx, EventReceiver> with_params(AgentCtxParams params, Uuid run_id,
                                                   std::optional<seaorm_db::DatabaseConnection> db,
                                                   std::optional<async_sync::CancellationToken> cancel_token);

  // Metadata accessors: a missing key, a null or another JSON type gives absent (or the default).
  nlohmann::json metadata() const { return *metadata_; }
  bool meta_bool(std::string_view key, bool fallback) const;
  std::optional<std::int64_t> meta_i64(std::string_view key) const;
  std::optional<std::vector<std::int64_t>> meta_i64_array(std::string_view key) const;
  std::optional<std::string> meta_string(std::string_view key) const;
  bool search_web() const { return meta_bool("search_web", true); }
  bool search_kb() const { return meta_bool("search_kb", false); }
  std::optional<std::int64_t> limit() const { return meta_i64("limit"); }
  std::optional<std::int64_t> offset() const { return meta_i64("offset"); }
  std::optional<std::int64_t> user_id() const { return meta_i64("user_id"); }
  std::optional<std::string> original_message() const { return meta_string("original_message"); }

  // The knowledge-base lists the turn names ("kb_ids", "doc_ids", "team_ids" + "team_id",
  // "user_ids" + "user_id", the purpose "intention"); none when it names no team, user or
  // knowledge base. It narrows a search; `search_scope` bounds it.
  std::optional<search::kb_search::SearchFilter> build_kb_search_filter() const;
  // What the turn's user ("user_id") may read, as that user's standing in the database
  // says; none when the turn names no known user, and then nothing is searched.
  boost::asio::awaitable<Result<std::optional<seaorm_db::query::permission::SearchScope>>> search_scope() const;

  // Runs an agent, then whatever its result describes; a completed run ends with JSON null.
  // The run's parts cancel one another, so it must be awaited on a strand (or on an
  // executor run by one thread): Asio's cancellation is not thread-safe.
  boost::asio::awaitable<Result<TaskResult>> run(std::unique_ptr<Agent> agent) const;
  // A plan or a list of tasks becomes an executor run; a JSON value ends the chain.
  boost::asio::awaitable<Result<TaskResult>> run_tasks(TaskResult result, std::optional<Uuid> parent_id) const;

  // Stores the event as a chat message row (with a database) and sends it to the client.
  boost::asio::awaitable<Result<void>> record_and_emit_event(const TaskDesc& desc, EventType type,
                                                             std::optional<nlohmann::json> content,
                                                             std::optional<std::string> error) const;
  boost::asio::awaitable<Result<void>> send_message(Event event) const;

  // One model call of an agent: streamed (deltas as onAgentStream events) or whole, the
  // reply read as a plan or kept as text, and recorded with a database.
  boost::asio::awaitable<Result<TaskResult>> on_agent_stream(CompletionRequest request, const TaskDesc& task,
                                                             std::optional<bool> stream) const;
  boost::asio::awaitable<tl::expected<completion::StreamingCompletionResponse, CompletionError>> stream(
      CompletionRequest request) const;
  boost::asio::awaitable<tl::expected<completion::CompletionResponse, CompletionError>> completion(
      CompletionRequest request) const;

  // The request of a model call: the agent's messages and input, and as much history as fits.
  boost::asio::awaitable<tl::expected<CompletionRequest, EmptyListError>> build_request(
      std::vector<Message> messages, std::optional<std::string> system_prompt, std::optional<std::string> user_input,
      std::optional<std::string> input_suffix, std::optional<std::string> input_marker, bool with_history,
      bool save_input) const;
  std::vector<Message> history_rev() const;
  std::vector<Message> history_rev_with_limit(std::uint64_t limit) const;
  void insert_history(Message message) const;
  void push_history(std::vector<Message> messages) const;

  // Cancellation registry.
  boost::asio::awaitable<async_sync::CancellationToken> child_token(Uuid run_id) const;
  void finished_task(Uuid run_id) const;
  boost::asio::awaitable<void> cancel() const;

  // Passages of the turn.
  void push_document(std::vector<Document> documents) const;
  std::vector<Document> documents_filter_by_run_id(Uuid run_id) const;
  void replace_document_by_run_id(Uuid run_id, std::vector<Document> documents) const;
  std::vector<Document> documents() const;

  Uuid run_id;
  std::int64_t session_id = 0;
  std::uint64_t max_tokens = kPromptTokenBudget;
  float temperature = 0;
  float frequency_penalty = 0;
  bool stream_mode = true;  // whether model calls stream when the agent does not say
  completion::ArdoModel model;
  std::optional<seaorm_db::DatabaseConnection> db;
  async_sync::CancellationToken cancel_token;
  async_sync::CancellationToken parent_token;
  std::shared_ptr<std::atomic<std::uint64_t>> passage_counter;
  std::shared_ptr<std::atomic<bool>> searched;
  // Executors enclosing this copy, and how many may nest.
  std::int64_t exec_depth = 0;
  std::int64_t dag_max_depth = 0;

 private:
  // Held only for a copy, an insert or a lookup, never across a suspension point.
  template <class T>
  struct Guarded {
    mutable std::shared_mutex mutex;
    T value;
  };
  struct ChildTokens {
    async_sync::AsyncMutex mutex;
    std::vector<std::pair<Uuid, async_sync::CancellationToken>> entries;  // registration order
  };
  using FinishedFlags = std::unordered_map<Uuid, std::shared_ptr<std::atomic<bool>>, boost::hash<Uuid>>;

  AgentContext(completion::ArdoModel model) : model(std::move(model)) {}
  const nlohmann::json* meta(std::string_view key) const;
  // An event of the descriptor in this turn, with the turn's metadata.
  Event event_of(const TaskDesc& desc, EventType type, EventData data) const;
  boost::asio::awaitable<Result<TaskResult>> run_executor(std::optional<Uuid> parent_id, TaskList tasks) const;
  boost::asio::awaitable<void> record_completion(const TaskDesc& task, const nlohmann::json& prompt_messages,
                                                 const completion::Usage& usage, const std::string& reply,
                                                 std::chrono::steady_clock::time_point started) const;

  std::shared_ptr<EventSender> event_sender_;
  std::shared_ptr<const nlohmann::json> metadata_;
  std::shared_ptr<Guarded<std::vector<Message>>> history_;
  std::shared_ptr<ChildTokens> child_tokens_;
  std::shared_ptr<Guarded<FinishedFlags>> finished_tasks_;
  std::shared_ptr<Guarded<std::vector<Document>>> documents_;
};

}  // namespace arvelle
