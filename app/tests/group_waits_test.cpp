// Waits on groups of operations, driven on a pool of several threads with parts that end
// at once: the last part may then end on another thread while its group is still being
// launched. Each site runs a few hundred rounds, so a waiter resumed before the launch has
// returned, or a cancellation that runs after its waiter has gone on, shows (under the
// address sanitizer) as memory read after it was freed.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/uuid/random_generator.hpp>

#include "async_sync/group_wait.hpp"
#include "conf/config.hpp"
#include "search/scholar_search/hybrid.hpp"
#include "search/search.hpp"
#include "server/chat_manager.hpp"
#include "test_support/config_env.hpp"
#include "test_support/fake_http.hpp"
#include "velmora_lib/background.hpp"

namespace {

namespace asio = boost::asio;
using velmora_lib::background::BackgroundWork;

constexpr int kRounds = 300;
constexpr int kParts = 4;

// A chat turn whose cancel returns at once.
struct Turn {
  asio::awaitable<void> cancel() { co_return; }
};

asio::awaitable<void> stop_background_work() {
  BackgroundWork work;
  for (int i = 0; i < kParts; ++i)
    EXPECT_TRUE(work.add("piece " + std::to_string(i), []() -> asio::awaitable<void> { co_return; }));
  co_await work.stop_all(std::chrono::seconds(5));
}

// Each stop ends at once, on an idle strand of its own, as the folder watcher's stop
// begins: dispatched there, it runs to its end inside the group's launch.
asio::awaitable<void> stop_background_work_that_ends_at_once() {
  auto executor = co_await asio::this_coro::executor;
  BackgroundWork work;
  for (int i = 0; i < kParts; ++i)
    EXPECT_TRUE(work.add("piece " + std::to_string(i), [executor]() -> asio::awaitable<void> {
      co_await asio::dispatch(asio::bind_executor(asio::make_strand(executor), asio::use_awaitable));
    }));
  co_await work.stop_all(std::chrono::seconds(5));
}

asio::awaitable<void> steps(int count) {
  for (int i = 0; i < count; ++i) co_await asio::post(asio::use_awaitable);
}

// The waiter is cancelled (its rival ends first) while its wait ends on a strand of its
// own: the cancellation queued there runs after the waiter has gone on. The rounds take
// turns at which of the two ends first.
asio::awaitable<void> cancel_a_waiter_as_its_wait_ends(int round) {
  using namespace asio::experimental::awaitable_operators;
  co_await async_sync::on_strand(async_sync::on_strand(steps(1 + round % 3)) || steps(1 + round / 3 % 3));
}

asio::awaitable<void> cancel_chat_turns(bool only_the_users) {
  server::ChatManager manager;
  std::vector<std::shared_ptr<Turn>> turns;
  boost::uuids::random_generator ids;
  for (int i = 0; i < kParts; ++i) {
    turns.push_back(std::make_shared<Turn>());
    co_await manager.register_task(ids(), std::weak_ptr<Turn>(turns.back()), 7);
  }
  if (only_the_users) co_await manager.cancel_user_tasks(7);
  else EXPECT_TRUE(co_await manager.cancel_all_tasks());
  EXPECT_EQ(co_await manager.size(), 0u);
}

// The key is no valid header value: every query fails before it is sent.
asio::awaitable<void> search_the_web() {
  search::SearchBuilder b;
  b.original_query("q").queries({"a", "b", "c", "d"}).keywords({}).source(search::SearchSource::Web);
  auto done = co_await search::web_search_execute(*b.build());
  EXPECT_TRUE(done);
  if (done) {
    EXPECT_TRUE(done->web_results.empty());
  }
}

// No time at all for the sources: each is stopped as soon as it has been asked.
asio::awaitable<void> search_scholarly_sources() {
  auto hybrid = search::scholar_search::HybridScholarRecommender::create(
      std::nullopt, search::scholar_search::RecommenderSettings{nullptr, std::chrono::milliseconds(0)});
  EXPECT_TRUE(hybrid);
  if (!hybrid) co_return;
  auto found = co_await hybrid->search_paper("q", 0, 5);
  EXPECT_FALSE(found);
}

TEST(GroupWaits, PartsThatEndAtOnceOnAPoolOfThreads) {
  test_support::FakeHttpServer sources;  // answers every request with 404
  ::setenv("NCBI_EUTILS_URL", sources.base_url().c_str(), 1);
  ::setenv("ARXIV_API_URL", sources.base_url().c_str(), 1);
  test_support::fill_config_environment();
  conf::update_config([](conf::Config& c) { c.jina_api_key = "line\nbreak"; });

  struct Site {
    const char* name;
    std::function<asio::awaitable<void>()> round;
  };
  const std::vector<Site> sites = {
      {"background work stopped at shutdown", stop_background_work},
      {"background work that stops at once on strands of its own", stop_background_work_that_ends_at_once},
      {"a waiter cancelled as its wait ends",
       [round = 0]() mutable { return cancel_a_waiter_as_its_wait_ends(round++); }},
      {"every chat turn cancelled", [] { return cancel_chat_turns(false); }},
      {"a user's chat turns cancelled", [] { return cancel_chat_turns(true); }},
      {"web queries that fail at once", search_the_web},
      {"scholarly sources past their deadline", search_scholarly_sources},
  };
  asio::thread_pool pool(8);
  for (const auto& site : sites) {
    SCOPED_TRACE(site.name);
    for (int i = 0; i < kRounds; ++i) asio::co_spawn(pool, site.round(), asio::use_future).get();
  }
  pool.join();
}

}  // namespace
