// The registry of running chat turns over contexts that behave like agent contexts:
// cancelling sets the token and waits for the run's finished flag.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/uuid/random_generator.hpp>

#include "server/chat_manager.hpp"
#include "test_app.hpp"
#include "test_support/co_wait.hpp"
#include "test_support/wait.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using server::ChatManager;

// Suspends the calling coroutine on a timer of its own executor. A blocking sleep would stop the
// single thread that drives both a run and its cancellation, and neither could see the other's
// flag change.
asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

struct Turn {
  boost::uuids::uuid run_id = boost::uuids::random_generator()();
  std::atomic<bool> token{false};
  std::atomic<bool> finished{false};
  std::atomic<int> cancels{0};

  // The token is set before the wait, since the run only ends early once it sees it. The wait is
  // bounded: after 500 sleeps of a millisecond it returns even if no run ever set the finished
  // flag, so a turn without a run slows a test by at least half a second but does not hang it.
  asio::awaitable<void> cancel() {
    ++cancels;
    token = true;
    for (int i = 0; i < 500 && !finished; ++i) co_await sleep_for(1ms);
  }
};

// The run owns the turn; it ends on its token or after `length`, and sets the finished
// flag however it ends.
asio::awaitable<void> run(std::shared_ptr<Turn> turn, std::chrono::milliseconds length) {
  // A steady clock keeps the deadline unaffected by changes to the system time. The tests pass 10s
  // to mean "until cancelled".
  const auto end = std::chrono::steady_clock::now() + length;
  while (!turn->token && std::chrono::steady_clock::now() < end) co_await sleep_for(1ms);
  // Set while this coroutine still holds its shared_ptr, so a waiting cancel can read the flag.
  turn->finished = true;
}

// Pumps the io_context on the calling thread until the awaitable has delivered its value. Other
// coroutines on the same context advance only during such calls, so a detached run makes no
// progress between them.
template <class T>
T run_sync(asio::io_context& io, asio::awaitable<T> a) {
  std::optional<T> out;
  asio::co_spawn(io, std::move(a), [&](std::exception_ptr e, T v) {
    // Thrown from the completion handler, the exception leaves through run_one() and reaches the
    // test that called run_sync.
    if (e) std::rethrow_exception(e);
    out = std::move(v);
  });
  // An io_context that ran out of work stays stopped, and run_one() would then return at once
  // without running anything, leaving the loop below spinning. The restart clears that state from
  // an earlier call.
  io.restart();
  while (!out) io.run_one();
  return std::move(*out);
}

// Runs the io_context until `a` completes; detached runs keep their state for later.
void run_sync(asio::io_context& io, asio::awaitable<void> a) {
  bool finished = false;
  // With no value to wait for, a flag set in the handler ends the loop; exceptions travel as in
  // the template above.
  asio::co_spawn(io, std::move(a), [&](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
    finished = true;
  });
  io.restart();
  while (!finished) io.run_one();
}

constexpr std::int64_t kUser = 7;
// The second member is the administrator flag: the same foreign user id is refused with false and
// accepted with true further down.
const server::chat_manager::Requester kOwner{kUser, false};

// Boost writes the id in lower case, the form under which cancel_task finds it.
std::string id_of(const Turn& t) { return boost::uuids::to_string(t.run_id); }

TEST(ChatManager, CancelRemovesCancelsAndThenReportsNotFound) {
  asio::io_context io;
  ChatManager m;
  auto turn = std::make_shared<Turn>();
  run_sync(io, m.register_task(turn->run_id, std::weak_ptr<Turn>(turn), kUser));
  // Queued only; it starts when the next run_sync pumps the context.
  asio::co_spawn(io, run(turn, 10s), asio::detached);

  // The lookup goes by exact text: the same id in capitals is not found, and the message repeats
  // it as the caller wrote it. The cast to unsigned char is needed because toupper is undefined
  // for negative values.
  std::string upper = id_of(*turn);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto r = run_sync(io, m.cancel_task(upper, kOwner));
  // An assertion that stops the test, because error() may only be read when the result holds no
  // value.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Task with id " + upper + " not found");

  r = run_sync(io, m.cancel_task(id_of(*turn), kOwner));
  EXPECT_TRUE(r);
  EXPECT_EQ(turn->cancels, 1);
  EXPECT_TRUE(turn->finished);  // cancel returned after the run wound down
  // The successful cancel removed the entry, so a repeat gets the same answer as an id that was
  // never registered.
  r = run_sync(io, m.cancel_task(id_of(*turn), kOwner));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Task with id " + id_of(*turn) + " not found");
}

TEST(ChatManager, OnlyTheTurnsUserOrAnAdministratorStopsIt) {
  asio::io_context io;
  ChatManager m;
  auto turn = std::make_shared<Turn>();
  run_sync(io, m.register_task(turn->run_id, std::weak_ptr<Turn>(turn), kUser));
  // A refusal must have no effect: the turn's cancel is not called and the entry stays registered,
  // so the administrator can still stop it below.
  auto refused = run_sync(io, m.cancel_task(id_of(*turn), {kUser + 1, false}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, server::chat_manager::CancelError::Kind::NotTheTurnsUser);
  EXPECT_EQ(refused.error().text, "Permission denied.");
  EXPECT_EQ(turn->cancels, 0);
  EXPECT_EQ(run_sync(io, m.size()), 1u);
  // No run was started for this turn, so the flag is set by hand; otherwise cancel() would sleep
  // through all its 500 rounds.
  turn->finished = true;
  EXPECT_TRUE(run_sync(io, m.cancel_task(id_of(*turn), {kUser + 1, true})));
  EXPECT_EQ(turn->cancels, 1);
  EXPECT_EQ(run_sync(io, m.size()), 0u);
}

TEST(ChatManager, FinishedTurnCancelsUntilCleanedUp) {
  asio::io_context io;
  ChatManager m;
  auto a = std::make_shared<Turn>();
  auto b = std::make_shared<Turn>();
  run_sync(io, m.register_task(a->run_id, std::weak_ptr<Turn>(a), kUser));
  run_sync(io, m.register_task(b->run_id, std::weak_ptr<Turn>(b), kUser));
  // Taken before the resets, as the ids cannot be read from released turns.
  const auto id_a = id_of(*a), id_b = id_of(*b);
  a.reset();
  b.reset();  // both runs ended and released their contexts
  // The registry holds only weak pointers, so an ended turn's entry remains until something
  // removes it. Cancelling such an entry succeeds with nothing left to stop and takes it out; the
  // cleanup then removes the other one, whose id is no longer found.
  EXPECT_TRUE(run_sync(io, m.cancel_task(id_a, kOwner)));
  run_sync(io, m.clear_finished_tasks());
  EXPECT_EQ(run_sync(io, m.size()), 0u);
  EXPECT_FALSE(run_sync(io, m.cancel_task(id_b, kOwner)));
}

TEST(ChatManager, RegisteringTheSameRunTwiceReplacesAndCancelsTheFirst) {
  server_test::LogCapture logs;
  asio::io_context io;
  ChatManager m;
  auto first = std::make_shared<Turn>();
  auto second = std::make_shared<Turn>();
  second->run_id = first->run_id;
  // Spawned before the registrations so that the replaced turn has a run that can answer its
  // token; without one, the second registration would wait out the whole limit in cancel().
  asio::co_spawn(io, run(first, 10s), asio::detached);
  run_sync(io, m.register_task(first->run_id, std::weak_ptr<Turn>(first), kUser));
  run_sync(io, m.register_task(second->run_id, std::weak_ptr<Turn>(second), kUser));
  EXPECT_EQ(first->cancels, 1);
  EXPECT_EQ(second->cancels, 0);
  EXPECT_EQ(logs.lines_containing("already exists, replacing it, and cancel old task").size(), 1u);
  EXPECT_EQ(run_sync(io, m.size()), 1u);
}

TEST(ChatManager, ShutdownCancelsEveryLiveTurnAndEmptiesTheRegistry) {
  asio::io_context io;
  {
    // This capture ends with the block, so the lines of the empty registry are not counted with
    // those of the filled one.
    server_test::LogCapture logs;
    ChatManager empty;
    EXPECT_TRUE(run_sync(io, empty.cancel_all_tasks()));
    EXPECT_EQ(logs.lines_containing("wait for 0 chat completion cancel").size(), 1u);
    EXPECT_TRUE(logs.lines_containing("Cancelling task with id").empty());
  }
  server_test::LogCapture logs;
  ChatManager m;
  std::vector<std::shared_ptr<Turn>> turns;
  for (int i = 0; i < 3; ++i) {
    turns.push_back(std::make_shared<Turn>());
    run_sync(io, m.register_task(turns.back()->run_id, std::weak_ptr<Turn>(turns.back()), kUser));
  }
  asio::co_spawn(io, run(turns[0], 10s), asio::detached);
  asio::co_spawn(io, run(turns[1], 10s), asio::detached);
  // The vector held the only owner, so the registered weak pointer expires. Of three entries one
  // is cleaned up as finished and two are waited for, which gives the "wait for 2" line and two
  // cancelling lines.
  turns[2].reset();  // finished before shutdown
  EXPECT_TRUE(run_sync(io, m.cancel_all_tasks()));
  EXPECT_EQ(logs.lines_containing("clean all tasks which is finished").size(), 1u);
  EXPECT_EQ(logs.lines_containing("wait for 2 chat completion cancel").size(), 1u);
  EXPECT_EQ(logs.lines_containing("Cancelling task with id").size(), 2u);
  EXPECT_EQ(turns[0]->cancels, 1);
  EXPECT_EQ(turns[1]->cancels, 1);
  EXPECT_EQ(run_sync(io, m.size()), 0u);
}

TEST(ChatManager, AUsersTurnsEndWithTheUserAndOthersGoOn) {
  asio::io_context io;
  ChatManager m;
  auto mine = std::make_shared<Turn>(), also_mine = std::make_shared<Turn>(), theirs = std::make_shared<Turn>();
  run_sync(io, m.register_task(mine->run_id, std::weak_ptr<Turn>(mine), kUser));
  run_sync(io, m.register_task(also_mine->run_id, std::weak_ptr<Turn>(also_mine), kUser));
  run_sync(io, m.register_task(theirs->run_id, std::weak_ptr<Turn>(theirs), kUser + 1));
  // Each run gets its own shared_ptr copy. With 10s to go, a run that has finished below was
  // stopped and did not simply end.
  for (auto& t : {mine, also_mine, theirs}) asio::co_spawn(io, run(t, 10s), asio::detached);

  run_sync(io, m.cancel_user_tasks(kUser));
  EXPECT_EQ(mine->cancels, 1);
  EXPECT_EQ(also_mine->cancels, 1);
  EXPECT_TRUE(mine->finished && also_mine->finished);  // returned after both wound down
  EXPECT_EQ(theirs->cancels, 0);
  EXPECT_FALSE(theirs->finished);
  EXPECT_EQ(run_sync(io, m.size()), 1u);
  EXPECT_FALSE(run_sync(io, m.cancel_task(id_of(*mine), kOwner)));
  run_sync(io, m.cancel_user_tasks(kUser));  // none left: nothing happens
  // The other user's turn can still be stopped by that user without administrator rights, so the
  // sweep left its entry usable.
  EXPECT_TRUE(run_sync(io, m.cancel_task(id_of(*theirs), {kUser + 1, false})));
}

// Many turns start, end on their own, are interrupted and cleaned up at the same time on
// several threads: every interruption either stops a registered turn once or reports it
// missing, and shutdown leaves nothing behind.
TEST(ChatManager, RegisterCancelAndReapUnderConcurrency) {
  constexpr int kTurns = 120;
  asio::thread_pool pool(6);
  ChatManager m;
  // Weak, so that watching a turn does not keep it alive; the check at the end relies on this.
  std::vector<std::weak_ptr<Turn>> watch(kTurns);
  std::vector<std::string> ids(kTurns);
  std::atomic<int> registered{0}, cancelled_ok{0}, not_found{0}, done{0};
  // Sized once at construction, because atomics can be neither copied nor moved and the vector
  // could not grow.
  std::vector<std::atomic<bool>> is_registered(kTurns);
  // A fixed seed repeats the same delays in each execution, though the thread scheduling still
  // varies. It is used only by the main thread, in the loop below.
  std::mt19937 rng(12345);

  for (int i = 0; i < kTurns; ++i) {
    auto turn = std::make_shared<Turn>();
    watch[i] = turn;
    ids[i] = id_of(*turn);
    // Every third turn runs until it is stopped, and its stop waits for it to be
    // registered: those stops must succeed however the threads are scheduled.
    const bool stopped_live = i % 3 == 0;
    const auto length = stopped_live ? std::chrono::milliseconds(10s) : std::chrono::milliseconds(rng() % 30);
    // 0 to 39 ms against run lengths of 0 to 29 ms, so for the turns not held for a stop the
    // cancel may come before the registration, during the run or after its end. Both answers are
    // valid for them.
    const auto cancel_after = std::chrono::milliseconds(rng() % 40);
    // Captures the loop's values by copy, since they change or vanish before the coroutine is
    // done, and the test's locals by reference, which stay valid because the pool is joined before
    // the test returns. It is mutable so that the turn can be moved out.
    asio::co_spawn(
        pool,
        [&, i, turn, length]() mutable -> asio::awaitable<void> {
          co_await m.register_task(turn->run_id, std::weak_ptr<Turn>(turn), kUser);
          ++registered;
          is_registered[i] = true;
          // Moving hands over the last lasting owner: once the run ends nothing here keeps the
          // turn alive.
          co_await run(std::move(turn), length);
        },
        asio::detached);
    asio::co_spawn(
        pool,
        [&, i, cancel_after, stopped_live]() -> asio::awaitable<void> {
          co_await sleep_for(cancel_after);
          if (stopped_live) co_await test_support::co_wait_until([&] { return is_registered[i].load(); }, 10s);
          auto r = co_await m.cancel_task(ids[i], kOwner);
          if (r) {
            ++cancelled_ok;
          } else {
            EXPECT_EQ(r.error().text, "Task with id " + ids[i] + " not found");
            ++not_found;
          }
          // Twelve of the 120 cancellations also reap, so cleanup overlaps with registering and
          // cancelling.
          if (i % 10 == 0) co_await m.clear_finished_tasks();
          ++done;
        },
        asio::detached);
  }
  // Waits for the cancellations alone; runs whose cancel came too early may still be going, and
  // shutdown below has to deal with their entries.
  ASSERT_TRUE(test_support::wait_until([&] { return done == kTurns; }, 60s, 5ms))
      << done << " of " << kTurns << " cancellations finished";

  // The coroutine runs on the pool while this thread blocks on the future.
  std::promise<bool> shutdown_done;
  asio::co_spawn(pool, m.cancel_all_tasks(), [&](std::exception_ptr, tl::expected<void, std::string> r) {
    shutdown_done.set_value(static_cast<bool>(r));
  });
  EXPECT_TRUE(shutdown_done.get_future().get());
  // Waits for the coroutines still on the pool. Before that the counters could still change and a
  // run could still own its turn, so the checks below have to follow it.
  pool.join();

  EXPECT_EQ(registered, kTurns);
  EXPECT_EQ(cancelled_ok + not_found, kTurns);
  // The indices divisible by 3 from 0 to 117 are 40 turns, and 120 / 3 is 40: those stops must
  // succeed, and others may be added to them.
  EXPECT_GE(cancelled_ok, kTurns / 3);
  for (const auto& w : watch) {
    auto t = w.lock();
    EXPECT_FALSE(t) << "a turn outlived its run";
  }
  // The pool has been joined, so the last query needs a context of its own.
  asio::io_context io;
  EXPECT_EQ(run_sync(io, m.size()), 0u);
}

}  // namespace
