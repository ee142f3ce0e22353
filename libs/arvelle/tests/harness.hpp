#pragma once
// What the runtime's tests share: running a coroutine to its end, agents and tasks whose
// work is a given function, a turn's context with its event receiver, and a migrated
// database holding one user, team and chat session.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "arvelle/context/agent_context.hpp"
#include "arvelle/core/agent.hpp"
#include "arvelle/core/agents/arvelle.hpp"
#include "conf/config.hpp"
#include "migration/migrator.hpp"
#include "seaorm_db/migrator.hpp"
#include "test_support/co_wait.hpp"
#include "test_support/config_env.hpp"
#include "test_support/fake_http.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/pg_cluster.hpp"

namespace arvelle_test {

namespace asio = boost::asio;
using namespace arvelle;
using namespace std::chrono_literals;

// Runs `task` on a fresh event loop until it and everything it started have finished.
template <class T>
T run_sync(std::function<asio::awaitable<T>()> task) {
  asio::io_context io;
  std::optional<T> out;
  std::exception_ptr failure;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out.emplace(co_await task()); }, [&](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

inline asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

using Work = std::function<asio::awaitable<Result<TaskResult>>(Ctx)>;

class TestAgent;
// Work that needs the agent itself (to make a model call on its behalf).
using AgentWork = std::function<asio::awaitable<Result<TaskResult>>(Ctx, const TestAgent&)>;

class TestAgent final : public Agent {
 public:
  TestAgent(std::string name, std::string action, Work work)
      : name_(std::move(name)),
        action_(std::move(action)),
        work_([work](Ctx ctx, const TestAgent&) { return work(ctx); }) {}
  TestAgent(std::string name, std::string action, AgentWork work)
      : name_(std::move(name)), action_(std::move(action)), work_(std::move(work)) {}
  std::string_view name() const override { return name_; }
  std::string_view action_name() const override { return action_; }
  bool show() const override { return show_; }
  Uuid run_id() const override { return run_id_; }
  std::optional<Uuid> parent_id() const override { return parent_; }
  void set_parent_id(Uuid id) override { parent_ = id; }
  const nlohmann::json& metadata() const override { return metadata_; }
  std::optional<std::int32_t> task_id() const override { return task_id_; }
  std::optional<std::string_view> system_prompt() const override { return std::nullopt; }
  std::optional<std::string_view> user_input() const override { return std::nullopt; }
  std::optional<TaskList> take_tasks() override { return std::nullopt; }
  asio::awaitable<Result<TaskResult>> run_inner(Ctx ctx) override { co_return co_await work_(ctx, *this); }

  Uuid run_id_ = new_run_id();
  std::optional<Uuid> parent_;
  std::optional<std::int32_t> task_id_;
  nlohmann::json metadata_ = {{"step", 1}};
  bool show_ = true;

 private:
  std::string name_, action_;
  AgentWork work_;
};

class TestTask final : public tasks::ToolTask {
 public:
  TestTask(std::int32_t id, std::vector<std::int32_t> deps, Work work)
      : ToolTask(tasks::ToolExtra{"test_tool", "task " + std::to_string(id), id, nlohmann::json::object(), new_run_id(),
                                  std::nullopt, true}),
        id_(id),
        deps_(std::move(deps)),
        work_(std::move(work)) {}
  std::int32_t id() const override { return id_; }
  const std::vector<std::int32_t>& deps() const override { return deps_; }
  asio::awaitable<Result<TaskResult>> start(Ctx ctx) override { co_return co_await work_(ctx); }

 private:
  std::int32_t id_;
  std::vector<std::int32_t> deps_;
  Work work_;
};

inline Work returns(nlohmann::json value) {
  return [value](Ctx) -> asio::awaitable<Result<TaskResult>> { co_return TaskResult::json(value); };
}

inline Work fails(AgentError error) {
  return [error](Ctx) -> asio::awaitable<Result<TaskResult>> { co_return tl::unexpected(error); };
}

// Waits until its run is abandoned.
inline Work never_ends() {
  return [](Ctx) -> asio::awaitable<Result<TaskResult>> {
    co_await async_sync::CancellationToken().cancelled();
    co_return TaskResult::json(nullptr);
  };
}

// Runs `work` in the turn and collects every event the turn sends, until the turn's
// last sender is gone.
struct TurnOutcome {
  Result<TaskResult> result;
  std::vector<Event> events;
};
using TurnWork = std::function<asio::awaitable<Result<TaskResult>>(const Ctx&)>;
inline TurnOutcome run_turn(Ctx ctx, EventReceiver& rx, TurnWork work) {
  std::vector<Event> events;
  auto result =
      run_sync<Result<TaskResult>>([&, ctx = std::move(ctx)]() mutable -> asio::awaitable<Result<TaskResult>> {
        auto runner = [&]() -> asio::awaitable<Result<TaskResult>> {
          auto r = co_await work(ctx);
          ctx.reset();
          co_return r;
        };
        auto reader = [&]() -> asio::awaitable<void> {
          for (;;) {
            auto e = co_await rx.receive();
            if (!e) break;
            events.push_back(std::move(*e));
          }
        };
        using namespace asio::experimental::awaitable_operators;
        co_return co_await (runner() && reader());
      });
  return {std::move(result), std::move(events)};
}
// Runs `agent` as the root of the turn.
inline TurnOutcome run_turn(Ctx ctx, EventReceiver& rx, std::unique_ptr<Agent> agent) {
  auto held = std::make_shared<std::unique_ptr<Agent>>(std::move(agent));
  return run_turn(std::move(ctx), rx, [held](const Ctx& c) { return c->run(std::move(*held)); });
}

// One whole turn of the top-level agent that `p.agent` chooses; the run must succeed.
inline std::vector<Event> top_level_turn(const AgentCtxParams& p, std::optional<seaorm_db::DatabaseConnection> db) {
  auto top = std::make_unique<agents::Arvelle>(agents::Arvelle::with_params(p.agent));
  auto [ctx, rx] = AgentContext::with_params(p, top->run_id(), std::move(db), std::nullopt);
  auto ran = run_turn(std::move(ctx), rx, std::move(top));
  EXPECT_TRUE(ran.result.has_value()) << ran.result.error().display();
  return std::move(ran.events);
}

// A turn run by `top`, stopped as soon as `held()` says it waits where a test holds it
// (on an outside call, say); `reached` is false when it never did.
struct StoppedTurn {
  bool reached = false;
  TurnOutcome turn;
};
inline StoppedTurn stop_turn_when(Ctx ctx, EventReceiver& rx, std::unique_ptr<Agent> top,
                                  std::function<bool()> held) {
  auto agent = std::make_shared<std::unique_ptr<Agent>>(std::move(top));
  bool reached = false;
  auto ran = run_turn(std::move(ctx), rx, [&, agent](const Ctx& turn) -> asio::awaitable<Result<TaskResult>> {
    using namespace asio::experimental::awaitable_operators;
    auto stopper = [&, turn]() -> asio::awaitable<void> {
      reached = co_await test_support::co_wait_until(held, std::chrono::seconds(60));
      co_await turn->cancel();
    };
    co_return co_await (turn->run(std::move(*agent)) && stopper());
  });
  return {reached, std::move(ran)};
}
// The same for the top-level agent that `p.agent` chooses.
inline StoppedTurn stopped_turn(const AgentCtxParams& p, std::optional<seaorm_db::DatabaseConnection> db,
                                std::function<bool()> held) {
  auto top = std::make_unique<agents::Arvelle>(agents::Arvelle::with_params(p.agent));
  auto [ctx, rx] = AgentContext::with_params(p, top->run_id(), std::move(db), std::nullopt);
  return stop_turn_when(std::move(ctx), rx, std::move(top), std::move(held));
}

// A stopped turn ended as stopped, and every run of it ended within the stop's wait for
// it (the held call's own time-out is far longer).
inline void expect_stopped(const StoppedTurn& stopped, const test_support::LogCapture& log) {
  ASSERT_TRUE(stopped.reached);
  ASSERT_FALSE(stopped.turn.result.has_value());
  EXPECT_TRUE(stopped.turn.result.error().display().starts_with("Agent Or Tool is Cancelled, run_id: "))
      << stopped.turn.result.error().display();
  EXPECT_EQ(log.count_prefix("cancel the task or agent "), log.count_prefix("task "));
  for (const auto& m : log.messages()) EXPECT_EQ(m.find("not finished after 5 seconds"), std::string::npos) << m;
  for (const auto& e : stopped.turn.events) EXPECT_FALSE(e.event == EventType::OnAgentEnd && e.name == "arvelle");
}

// An answer that never comes.
inline test_support::FakeResponse hung_answer() {
  test_support::FakeResponse r;
  r.fault = test_support::FakeResponse::Fault::Hang;
  return r;
}

inline void load_config() {
  test_support::fill_config_environment();
  (void)conf::config();
  conf::update_config([](conf::Config& c) {
    c.temperature = 0.7f;
    c.frequency_penalty = 0.5f;
    c.dag_max_depth = 5;
  });
}

inline AgentCtxParams params(std::int64_t session_id, std::optional<std::int64_t> user_id) {
  AgentCtxParams p;
  p.session_id = session_id;
  p.team_id = 10;
  p.user_id = user_id;
  p.agent.original_message = ArvelleMsg{std::string("hello")};
  p.agent.search_web = true;
  return p;
}

// Every event until the turn's senders are gone.
inline asio::awaitable<std::vector<Event>> drain(EventReceiver& receiver) {
  std::vector<Event> out;
  for (;;) {
    auto e = co_await receiver.receive();
    if (!e) break;
    out.push_back(std::move(*e));
  }
  co_return out;
}

// A migrated database with user 12, team 10 and chat session 9007199254740993.
class Database {
 public:
  static constexpr std::int64_t kSession = 9007199254740993;

  static Database& shared() {
    static Database db;
    return db;
  }
  const seaorm_db::DatabaseConnection& connection() const { return *db_; }
  std::string query_one(const std::string& sql) const {
    auto r = db_->query(sql);
    if (!r || r->rows() == 0 || r->is_null(0, 0)) return r ? "NULL" : "error: " + r.error().display();
    return r->cell(0, 0);
  }
  void clear() const { (void)db_->execute("DELETE FROM chat_llm_completions; DELETE FROM chat_messages;"); }

 private:
  Database() {
    auto url = test_support::PgCluster::shared().create_database();
    db_.emplace(*seaorm_db::DatabaseConnection::open(url));
    auto m = migration::Migrator::up(*db_);
    if (!m) throw std::runtime_error(m.error().display());
    auto w = db_->execute(
        "INSERT INTO users (id, name, system_admin) VALUES (12, 'reader', false);"
        "INSERT INTO teams (id, name, created_by_user_id) VALUES (10, 'research', 12);"
        "INSERT INTO chat_sessions (id, team_id, title, created_by_user_id) VALUES (9007199254740993, 10, 't', 12);");
    if (!w) throw std::runtime_error(w.error().display());
  }
  std::optional<seaorm_db::DatabaseConnection> db_;
};

}  // namespace arvelle_test
