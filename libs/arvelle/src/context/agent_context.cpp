/*
 * Runs agents and carries what a run shares: history, documents, events, the registry of cancel
 * tokens and the database handle. run() awaits an agent and passes its result to run_tasks(),
 * which turns lists and plans into an executor agent that goes through run() again, until a result
 * holds no tasks or the depth bound is hit. Copies of the context share state through shared_ptr
 * members, so what a nested agent adds is seen by the others. record_completion() needs a chat
 * message row for the run, as record_and_emit_event() writes, before it can attach a model call.
 */
#include "arvelle/context/agent_context.hpp"

#include <chrono>
#include <cmath>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "arvelle/core/agent.hpp"
#include "arvelle/core/exec/executor.hpp"
#include "arvelle/tasks/into_tasks.hpp"
#include "blocking/pool.hpp"
#include "conf/config.hpp"
#include "seaorm_db/entities/chat_llm_completions.hpp"
#include "seaorm_db/entities/chat_messages.hpp"
#include "tracing/tracing.hpp"

namespace arvelle {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Cuts after the first match: "a: b: c" with marker ": " gives "b: c". A marker at the very end
// gives an empty string, which differs from the nullopt of no match.
std::optional<std::string> get_text_after_substring(std::string_view text, std::string_view marker) {
  auto at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(at + marker.size()));
}

std::pair<Ctx, EventReceiver> AgentContext::with_params(AgentCtxParams params, Uuid run_id,
                                                        std::optional<seaorm_db::DatabaseConnection> db,
                                                        std::optional<async_sync::CancellationToken> cancel_token) {
  auto [sender, receiver] = event_channel(kEventChannelCapacity);
  auto config = conf::config();
  Ctx ctx(new AgentContext(completion::ArdoModel(config->llm_endpoint, config->llm_api_key, config->llm_model_name)));
  ctx->run_id = run_id;
  ctx->session_id = params.session_id;
  ctx->stream_mode = params.stream;
  ctx->temperature = config->temperature;
  ctx->frequency_penalty = config->frequency_penalty;
  ctx->dag_max_depth = config->dag_max_depth;
  ctx->db = std::move(db);
  if (cancel_token) ctx->cancel_token = *cancel_token;
  // These live behind shared_ptr so that the copies made by run() and run_executor() work on the
  // same counters, history and registries.
  ctx->passage_counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  ctx->searched = std::make_shared<std::atomic<bool>>(false);
  ctx->event_sender_ = std::move(sender);
  ctx->metadata_ = std::make_shared<const nlohmann::json>(params.to_json());
  ctx->history_ = std::make_shared<Guarded<std::vector<Message>>>();
  ctx->child_tokens_ = std::make_shared<ChildTokens>();
  ctx->finished_tasks_ = std::make_shared<Guarded<FinishedFlags>>();
  ctx->documents_ = std::make_shared<Guarded<std::vector<Document>>>();
  return {std::move(ctx), std::move(receiver)};
}

// ---- metadata ----

const nlohmann::json* AgentContext::meta(std::string_view key) const {
  // Metadata that is not an object, such as null, counts as having no keys. The pointer returned
  // points into metadata_ and must not outlive it.
  if (!metadata_->is_object()) return nullptr;
  auto it = metadata_->find(key);
  return it == metadata_->end() ? nullptr : &*it;
}

namespace {
std::optional<std::int64_t> as_i64(const nlohmann::json& v) {
  // Unsigned is tested first because is_number_integer() also holds for unsigned values.
  // 9223372036854775808 is one past INT64_MAX and gives nullopt instead of wrapping to a negative
  // number; 3.0 is a float and gives nullopt too.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}
}  // namespace

bool AgentContext::meta_bool(std::string_view key, bool fallback) const {
  const auto* v = meta(key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

std::optional<std::int64_t> AgentContext::meta_i64(std::string_view key) const {
  const auto* v = meta(key);
  return v ? as_i64(*v) : std::nullopt;
}

// Items that are not integers are skipped: [1, "x", 3] gives {1, 3}. An empty array, or one with
// no usable item, reads the same as a missing key.
std::optional<std::vector<std::int64_t>> AgentContext::meta_i64_array(std::string_view key) const {
  const auto* v = meta(key);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<std::int64_t> out;
  for (const auto& item : *v)
    if (auto n = as_i64(item)) out.push_back(*n);
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> AgentContext::meta_string(std::string_view key) const {
  const auto* v = meta(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// ---- run loop ----

asio::awaitable<Result<TaskResult>> AgentContext::run(std::unique_ptr<Agent> agent) const {
  auto copy = std::make_shared<AgentContext>(*this);
  auto result = co_await agent->run(copy);
  if (!result) co_return tl::unexpected(result.error());
  auto parent = agent->parent_id();
  co_return co_await copy->run_tasks(std::move(*result), parent);
}

asio::awaitable<Result<TaskResult>> AgentContext::run_executor(std::optional<Uuid> parent_id, TaskList tasks) const {
  // Plans nest as long as results describe further work; a bound keeps a model from
  // nesting them without end.
  if (exec_depth + 1 > dag_max_depth) {
    // With dag_max_depth 2, a context at depth 1 still starts an executor, since 2 > 2 is false,
    // and one at depth 2 gets a null result. The drop is not reported as an error, so the run that
    // led here ends normally.
    TRACE_WARN(kContextTarget, "plan nesting deeper than {} executors, the plan is dropped", dag_max_depth);
    co_return TaskResult::json(nullptr);
  }
  // The depth is raised on a copy, so this context can start further executors at the same level.
  auto nested = std::make_shared<AgentContext>(*this);
  nested->exec_depth = exec_depth + 1;
  std::unique_ptr<Agent> executor = std::make_unique<exec::ExecAgent>(parent_id, std::move(tasks));
  co_return co_await nested->run(std::move(executor));
}

asio::awaitable<Result<TaskResult>> AgentContext::run_tasks(TaskResult result, std::optional<Uuid> parent_id) const {
  if (auto* list = std::get_if<TaskList>(&result.value)) {
    TRACE_INFO(kContextTarget, "try to process tasks, {}", list->size());
    if (list->empty()) co_return TaskResult::json(nullptr);
    co_return co_await run_executor(parent_id, std::move(*list));
  }
  if (auto* plan = std::get_if<tasks::Thought>(&result.value)) {
    TRACE_INFO(kContextTarget, "try to process dag, {}", plan->to_text());
    auto made = tasks::as_tasks(std::move(*plan), tasks::plan_template(parent_id), tasks::new_seen_set());
    if (made.empty()) co_return TaskResult::json(nullptr);
    co_return co_await run_executor(parent_id, std::move(made));
  }
  if (auto* plan = std::get_if<tasks::SearchVerify>(&result.value)) {
    plan->original_query = original_message().value_or("");
    auto made = tasks::as_tasks(std::move(*plan), tasks::plan_template(parent_id), tasks::new_seen_set());
    if (made.empty()) co_return TaskResult::json(nullptr);
    co_return co_await run_executor(parent_id, std::move(made));
  }
  // What is left must be JSON, since std::get throws for another alternative. The value is logged
  // and the caller receives null, so the value itself does not travel up.
  const auto& value = std::get<nlohmann::json>(result.value);
  TRACE_INFO(kContextTarget, "agent return result {}",
             value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  co_return TaskResult::json(nullptr);
}

// ---- events ----

asio::awaitable<Result<void>> AgentContext::send_message(Event event) const {
  return event_sender_->send(std::move(event));
}

Event AgentContext::event_of(const TaskDesc& desc, EventType type, EventData data) const {
  return EventBuilder()
      .event(type)
      .name(std::string(desc.name()))
      .data(std::move(data))
      .session_id(session_id)
      .run_id(desc.run_id())
      .parent_id(desc.parent_id())
      .task_id(desc.task_id())
      .metadata(metadata())
      .build();
}

// Saves the event as a chat message when a database is set, then sends it. A failed save is logged
// and the event still goes out; the returned result is that of the send.
asio::awaitable<Result<void>> AgentContext::record_and_emit_event(const TaskDesc& desc, EventType type,
                                                                  std::optional<nlohmann::json> content,
                                                                  std::optional<std::string> error) const {
  auto data = EventData::from(desc);
  if (error) data.error = std::move(*error);
  if (content) data.content = std::move(*content);
  auto event = event_of(desc, type, std::move(data));
  if (db) {
    const auto user = user_id();
    auto row = event.to_row();
    row.session_id = session_id;
    // A row without a known user stays unowned rather than naming a user that does not exist.
    row.created_by_user_id = user;
    // context_id holds the task's run id, which record_completion() later searches by, while
    // content holds the context's own run id.
    row.context_id = std::optional<std::string>(to_text(event.run_id));
    row.content = to_text(run_id);
    // Named first: GCC 12 mishandles temporaries with captures inside a co_await expression.
    auto save = [db = *db, row = std::move(row)] { return seaorm_db::entities::chat_messages::Ops::save(db, row); };
    auto saved = co_await blocking::run(save);
    if (!saved)
      TRACE_ERROR(kContextTarget, "failed to save chat message to session {}, user id {}, {}", session_id,
                  user ? std::to_string(*user) : std::string("null"), saved.error().display());
  }
  co_return co_await send_message(std::move(event));
}

// ---- model call ----

asio::awaitable<tl::expected<completion::StreamingCompletionResponse, CompletionError>> AgentContext::stream(
    CompletionRequest request) const {
  co_return co_await model.stream(std::move(request));
}

asio::awaitable<tl::expected<completion::CompletionResponse, CompletionError>> AgentContext::completion(
    CompletionRequest request) const {
  co_return co_await model.completion(std::move(request));
}

namespace {

// A reply is a plan when it reads as one whole; anything else is kept as text.
TaskResult read_reply(const std::string& reply) {
  if (auto thought = tasks::Thought::read(reply)) return TaskResult{std::move(*thought)};
  if (auto plan = tasks::SearchVerify::read(reply)) return TaskResult{std::move(*plan)};
  return TaskResult::json(reply);
}

// JSON has no NaN or infinity, so those become null. The float is widened to double, which shows
// in the stored digits: 0.7f is written as 0.699999988079071.
nlohmann::json float_json(float v) {
  return std::isfinite(v) ? nlohmann::json(static_cast<double>(v)) : nlohmann::json();
}

}  // namespace

// Sends the prompt to the model, emits the pieces as events when streaming, and returns the reply
// as a plan or as text. A failed call, a broken stream or a failed send returns at once, and no
// completion is recorded.
asio::awaitable<Result<TaskResult>> AgentContext::on_agent_stream(CompletionRequest request, const TaskDesc& task,
                                                                  std::optional<bool> stream_flag) const {
  // Rendered before the request is moved into the model call, because record_completion() needs
  // the messages afterwards.
  nlohmann::json prompt_messages = nlohmann::json::array();
  if (request.preamble) prompt_messages.push_back(Message::system(*request.preamble).to_json());
  request.chat_history.for_each([&](const Message& m) { prompt_messages.push_back(m.to_json()); });
  const auto started = std::chrono::steady_clock::now();

  std::string reply;
  completion::Usage usage;
  if (stream_flag.value_or(stream_mode)) {
    auto streamed = co_await stream(std::move(request));
    if (!streamed) co_return tl::unexpected(AgentError::completion_error(streamed.error()));
    // Every delta is one event, the empty ones of chunks that name only the role or the
    // finish reason included; what they share is rendered once for the whole stream.
    auto frame =
        std::make_shared<const PieceFrame>(event_of(task, EventType::OnAgentStream, EventData::from(task)));
    // No co_await inside a condition: GCC 12 miscompiles it.
    for (;;) {
      auto item = co_await streamed->next();
      if (!item) break;
      if (!*item) co_return tl::unexpected(AgentError::completion_error(item->error()));
      auto sent = co_await send_message(Event::piece(frame, std::move(**item)));
      if (!sent) co_return tl::unexpected(sent.error());
    }
    reply = streamed->text();
    usage = streamed->response().value_or(completion::Usage{});
  } else {
    auto answer = co_await completion(std::move(request));
    if (!answer) co_return tl::unexpected(AgentError::completion_error(answer.error()));
    reply = answer->choice.first.text;
    usage = answer->usage;
  }
  auto result = read_reply(reply);
  if (db) co_await record_completion(task, prompt_messages, usage, reply, started);
  co_return result;
}

// Attaches the model call to the chat message saved for the same session and run. The reference
// parameters must stay alive until it completes, which holds as on_agent_stream() awaits it in
// place.
asio::awaitable<void> AgentContext::record_completion(const TaskDesc& task, const nlohmann::json& prompt_messages,
                                                      const completion::Usage& usage, const std::string& reply,
                                                      std::chrono::steady_clock::time_point started) const {
  namespace llm = seaorm_db::entities::chat_llm_completions;
  const auto run_text = to_text(task.run_id());
  auto lookup = [db = *db, session = session_id, run_text]() {
    seaorm_db::pg::Params p;
    p.bind(session).bind(run_text);
    return db.query("SELECT id FROM chat_messages WHERE session_id = $1 AND context_id = $2 LIMIT 1", p);
  };
  auto found = co_await blocking::run(lookup);
  // A failed lookup and a run without a saved message end here alike, with no row stored.
  if (!found || found->rows() == 0) co_return;
  auto message_id = found->row(0).get<std::int64_t>(0);
  if (!message_id) co_return;

  // Invalid UTF-8 in a prompt or reply is replaced, as dump() would throw on it by default.
  auto to_json = [](const nlohmann::json& v) {
    return seaorm_db::pg::Json::parse(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  };
  const auto elapsed = std::chrono::steady_clock::now() - started;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  // The remainder keeps whole seconds from being counted twice: 2.345678 s gives secs 2 and nanos
  // 345678000, so millis is 2 * 1000 + 345 = 2345.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() % 1'000'000'000;
  const auto millis = static_cast<std::int32_t>(static_cast<std::uint32_t>(secs) * 1000u +
                                                static_cast<std::uint32_t>(nanos / 1'000'000));
  const auto original = original_message();
  llm::ActiveModel row;
  row.message_id = *message_id;
  row.model_name = model.model_name();
  row.model_parameters = to_json({{"agent_name", std::string(task.name()) + " - " + std::string(task.action_name())},
                                  {"temperature", float_json(temperature)},
                                  {"max_tokens", max_tokens},
                                  {"frequency_penalty", float_json(frequency_penalty)}});
  row.prompt_messages = to_json(prompt_messages);
  row.completion_tokens = std::optional<std::int32_t>(static_cast<std::int32_t>(usage.completion_tokens));
  row.prompt_tokens = std::optional<std::int32_t>(static_cast<std::int32_t>(usage.prompt_tokens));
  row.total_tokens = std::optional<std::int32_t>(static_cast<std::int32_t>(usage.total_tokens));
  row.duration_ms = std::optional<std::int32_t>(millis);
  row.raw_response = std::optional<seaorm_db::pg::Json>(
      to_json({{"message", {{"content", reply}}},
               {"original_message", original ? nlohmann::json(*original) : nlohmann::json()}}));
  row.status = seaorm_db::entities::MessageStatus::Completed;
  row.error_message = std::optional<std::string>();
  auto save = [db = *db, row = std::move(row)] { return llm::Ops::save(db, row); };
  auto saved = co_await blocking::run(save);
  if (!saved)
    TRACE_ERROR(kContextTarget, "failed to save chat completion for task {}, {}", run_text, saved.error().display());
}

// ---- request building ----

std::vector<Message> AgentContext::history_rev_with_limit(std::uint64_t limit) const {
  // Messages are copied out under the lock, so the caller may move from the result. With a, b, c
  // stored and limit 2 the result is c, b; the minimum keeps the iterator within the list.
  std::shared_lock g(history_->mutex);
  const auto& all = history_->value;
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(limit, all.size()));
  return std::vector<Message>(all.rbegin(), all.rbegin() + static_cast<std::ptrdiff_t>(n));
}

std::vector<Message> AgentContext::history_rev() const {
  const auto limit = meta_i64("history_limit").value_or(10);
  return history_rev_with_limit(static_cast<std::uint64_t>(limit));
}

void AgentContext::insert_history(Message message) const {
  std::unique_lock g(history_->mutex);
  history_->value.push_back(std::move(message));
}

void AgentContext::push_history(std::vector<Message> messages) const {
  std::unique_lock g(history_->mutex);
  for (auto& m : messages) history_->value.push_back(std::move(m));
}

// Puts the request together in the order kept history, given messages, user input. The given
// messages and the input are taken whole; history fills what they leave of max_tokens.
asio::awaitable<tl::expected<CompletionRequest, EmptyListError>> AgentContext::build_request(
    std::vector<Message> messages, std::optional<std::string> system_prompt, std::optional<std::string> user_input,
    std::optional<std::string> input_suffix, std::optional<std::string> input_marker, bool with_history,
    bool save_input) const {
  std::vector<Message> list = std::move(messages);
  if (user_input) list.push_back(Message::user(*user_input));
  std::uint64_t size = 0;
  for (const auto& m : list) size += m.token_size();
  if (with_history && size < max_tokens) {
    const std::uint64_t budget = max_tokens - size;
    std::vector<Message> kept;
    std::uint64_t total = 0;
    for (auto& m : history_rev()) {  // newest first
      total += m.token_size();
      // Stops at the first message that does not fit instead of trying older, shorter ones, so the
      // kept history has no gaps. With max_tokens 100 and 40 used, the budget is 60: sizes 30, 20,
      // 25 add up to 30, 50, 75, and two are kept.
      if (total > budget) break;
      kept.push_back(std::move(m));
    }
    // kept is newest first; walking it backwards restores the order of the conversation, and the
    // new messages follow it.
    std::vector<Message> ordered(std::make_move_iterator(kept.rbegin()), std::make_move_iterator(kept.rend()));
    for (auto& m : list) ordered.push_back(std::move(m));
    list = std::move(ordered);
  }
  // Saved after the history was read, so the current input does not appear twice in this request.
  // The request keeps the full input while the history gets the trimmed one: "Q: hi END" with
  // suffix " END" and marker "Q: " is stored as "hi".
  if (user_input && save_input) {
    std::string text = *user_input;
    if (input_suffix && text.ends_with(*input_suffix)) text.resize(text.size() - input_suffix->size());
    if (input_marker)
      if (auto after = get_text_after_substring(text, *input_marker)) text = std::move(*after);
    insert_history(Message::user(std::move(text)));
  }
  auto history = OneOrMany<Message>::many(std::move(list));
  // Fails when there are no messages, no input and no kept history; a system prompt alone is not
  // enough.
  if (!history) co_return tl::unexpected(history.error());
  co_return CompletionRequest{std::move(system_prompt), std::move(*history), static_cast<double>(temperature),
                              std::nullopt, static_cast<double>(frequency_penalty)};
}

// ---- cancellation registry ----

asio::awaitable<async_sync::CancellationToken> AgentContext::child_token(Uuid id) const {
  // A refused caller gets the context's own token, which is already cancelled, and nothing is
  // registered for it.
  auto refuse = [&] {
    TRACE_WARN(kContextTarget, "agent context is cancelled, new task will only return the cancel token, {}",
               to_text(id));
    return cancel_token;
  };
  if (cancel_token.is_cancelled()) co_return refuse();
  auto child = parent_token.child_token();
  {
    auto guard = co_await child_tokens_->mutex.scoped_lock();
    // Checked again under the lock: a cancel that began meanwhile must not miss this run.
    if (cancel_token.is_cancelled()) co_return refuse();
    auto& entries = child_tokens_->entries;
    // An id registered again keeps its place in the list and takes the new token; the place
    // matters because cancel() goes from the last entry to the first.
    auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == id; });
    if (it != entries.end()) {
      it->second = child;
    } else {
      entries.emplace_back(id, child);
    }
  }
  {
    std::unique_lock g(finished_tasks_->mutex);
    // Starts as false, replacing a flag left by an earlier use of this id, so cancel() waits for
    // the new task.
    finished_tasks_->value[id] = std::make_shared<std::atomic<bool>>(false);
  }
  co_return child;
}

// Setting the flag releases cancel() from its wait for this task. An id that was not registered,
// as after a refusal, is ignored.
void AgentContext::finished_task(Uuid id) const {
  std::unique_lock g(finished_tasks_->mutex);
  auto it = finished_tasks_->value.find(id);
  if (it != finished_tasks_->value.end()) it->second->store(true);
}

asio::awaitable<void> AgentContext::cancel() const {
  // Cancelled before the lock is taken: child_token() tests the token again under that lock, so a
  // new task is either in the list below or refused.
  cancel_token.cancel();
  // The caller may drop this context while the wait below runs: keep the shared state.
  const auto tokens = child_tokens_;
  const auto finished_tasks = finished_tasks_;
  // Held through all the waits, so registrations queue up behind it and are then refused.
  // finished_task() uses the other mutex and can still report.
  auto guard = co_await tokens->mutex.scoped_lock();
  auto executor = co_await asio::this_coro::executor;
  const auto& entries = tokens->entries;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const auto id = to_text(it->first);
    TRACE_INFO(kContextTarget, "cancel the task or agent {}", id);
    it->second.cancel();
    std::shared_ptr<std::atomic<bool>> flag;
    {
      // The flag's pointer is copied out so that this lock is released before the coroutine
      // suspends; finished_task() needs the same mutex to set the flag.
      std::shared_lock g(finished_tasks->mutex);
      auto f = finished_tasks->value.find(it->first);
      if (f != finished_tasks->value.end()) flag = f->second;
    }
    if (!flag) continue;
    const auto since = std::chrono::steady_clock::now();
    while (!flag->load()) {
      // The limit is per task and the waits follow one another, so three tasks that never report
      // hold this up for about 15 seconds.
      if (std::chrono::steady_clock::now() - since > 5s) {
        TRACE_ERROR(kContextTarget, "task {} not finished after 5 seconds", id);
        break;
      }
      asio::steady_timer timer(executor, 10ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
    TRACE_INFO(kContextTarget, "task {} post task is finished", id);
  }
}

// ---- passages ----

void AgentContext::push_document(std::vector<Document> documents) const {
  std::unique_lock g(documents_->mutex);
  for (auto& d : documents) documents_->value.push_back(std::move(d));
}

std::vector<Document> AgentContext::documents_filter_by_run_id(Uuid id) const {
  const auto text = to_text(id);
  std::shared_lock g(documents_->mutex);
  std::vector<Document> out;
  for (const auto& d : documents_->value) {
    auto it = d.metadata.find("run_id");
    if (it != d.metadata.end() && it->second == text) out.push_back(d);
  }
  return out;
}

// One exclusive lock covers removal and insertion, so readers see either the old passages or the
// new ones. With passages of runs A and B and one without a run_id, replacing A leaves those of B
// and appends the new ones.
void AgentContext::replace_document_by_run_id(Uuid id, std::vector<Document> documents) const {
  const auto text = to_text(id);
  std::unique_lock g(documents_->mutex);
  // Passages of no search step go too: the step's ranked passages are what remains.
  std::erase_if(documents_->value, [&](const Document& d) {
    auto it = d.metadata.find("run_id");
    return it == d.metadata.end() || it->second == text;
  });
  for (auto& d : documents) documents_->value.push_back(std::move(d));
}

std::vector<Document> AgentContext::documents() const {
  std::shared_lock g(documents_->mutex);
  return documents_->value;
}

}  // namespace arvelle
