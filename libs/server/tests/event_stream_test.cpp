// A turn's event stream started on a multi-threaded executor, as the program's runtime
// is: a plan of many layers, whose runs race their follow-up and their cancellation at
// every step, runs to its end and every tool's end reaches the reader.
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "arvelle/context/agent_context.hpp"
#include "arvelle/core/exec/executor.hpp"
#include "conf/config.hpp"
#include "routers/chat/event_stream.hpp"
#include "test_support/config_env.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A tool that answers at once with its number.
class Quick final : public arvelle::tasks::ToolTask {
 public:
  Quick(std::int32_t id, std::vector<std::int32_t> deps)
      : ToolTask(arvelle::tasks::ToolExtra{"quick", "task " + std::to_string(id), id, nlohmann::json::object(),
                                           arvelle::new_run_id(), std::nullopt, true}),
        id_(id),
        deps_(std::move(deps)) {}
  std::int32_t id() const override { return id_; }
  const std::vector<std::int32_t>& deps() const override { return deps_; }
  asio::awaitable<arvelle::Result<arvelle::TaskResult>> start(arvelle::Ctx) override {
    co_return arvelle::TaskResult::json(id_);
  }

 private:
  std::int32_t id_;
  std::vector<std::int32_t> deps_;
};

TEST(EventStream, APlanOfManyLayersRunsToItsEndOnAMultiThreadedExecutor) {
  test_support::fill_config_environment();
  (void)conf::config();
  // A chain: each task waits for the one before, so every task is a layer of its own.
  constexpr int kLayers = 2000, kWidth = 1;
  arvelle::TaskList tasks;
  for (int layer = 0; layer < kLayers; ++layer) {
    for (int i = 1; i <= kWidth; ++i) {
      std::vector<std::int32_t> deps;
      for (int j = 1; layer > 0 && j <= kWidth; ++j) deps.push_back((layer - 1) * kWidth + j);
      tasks.push_back(std::make_unique<Quick>(layer * kWidth + i, std::move(deps)));
    }
  }
  asio::thread_pool pool(4);
  arvelle::AgentCtxParams params;
  params.session_id = 1;
  params.user_id = 1;
  auto made = arvelle::AgentContext::with_params(params, arvelle::new_run_id(), std::nullopt, std::nullopt);
  auto plan = std::make_unique<arvelle::exec::ExecAgent>(std::nullopt, std::move(tasks));
  auto response = server::routers::chat::event_stream::start(pool.get_executor(), std::move(plan),
                                                             std::move(made.first), std::move(made.second), 1);
  ASSERT_TRUE(response.stream);
  // One deadline for the whole body: a stuck turn still sends keep-alive frames.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  int ended = 0;
  for (;;) {
    auto next = response.stream->async_receive(asio::use_future);
    ASSERT_EQ(next.wait_until(deadline), std::future_status::ready) << "the turn stopped after " << ended << " tool ends";
    std::string frame;
    try {
      frame = next.get();
    } catch (const std::exception&) {
      break;  // the body ended
    }
    if (frame.find(R"("event":"onToolEnd")") != std::string::npos) ++ended;
  }
  EXPECT_EQ(ended, kLayers * kWidth);
}

}  // namespace
