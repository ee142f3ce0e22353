// A local model server that dies (SIGKILL, as the out-of-memory killer sends) is reported
// at error level and started again, a bounded number of times, then reported down; a
// server ended by a stop is not reported.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <thread>

#include "standins/shell_fixture.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/wait.hpp"
#include "utils/http.hpp"
#include "velmora_lib/llama/manager.hpp"

using namespace command_test;
using velmora_lib::llama::manager::LlamaManager;
using Role = velmora_lib::llama::model::ModelType;
using namespace std::chrono_literals;

namespace {

// The process whose command line names `model` (a path unique to this test), or 0.
pid_t server_with_model(const fs::path& model) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (!std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::string cmdline = read_file(entry.path() / "cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(" " + model.string() + " ") != std::string::npos) return static_cast<pid_t>(std::stol(name));
  }
  return 0;
}

bool answers_health(std::uint16_t port) {
  utils::http::Request request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/health";
  request.timeout = 2s;
  auto reply = utils::http::Client().send(request);
  return reply && reply->success();
}

std::size_t errors_starting(const test_support::LogCapture& logs, const std::string& prefix) {
  std::size_t n = 0;
  for (const auto& e : logs.events()) n += e.level == "error" && e.message.rfind(prefix, 0) == 0;
  return n;
}

}  // namespace

TEST(ModelServerExits, KilledServerIsReportedAndRestartedUntilTheBudgetIsSpent) {
  Shell shell("restart");
  test_support::LogCapture logs;
  const fs::path model = shell.model_dir() / "chat-model.gguf";
  write_file(model, "weights");
  auto manager = std::make_shared<LlamaManager>();
  manager->set_restart_policy({.max_restarts = 2, .window = 600s, .first_pause = 50ms, .longest_pause = 200ms});
  const std::uint16_t port = velmora_lib::llama::model::port(Role::Chat);

  // A stop is no failure: started, stopped and started again, nothing is reported.
  ASSERT_TRUE(shell.run(manager->start_model(shell.app(), Role::Chat, model.string(), port)));
  ASSERT_TRUE(shell.run(manager->stop_model(Role::Chat)));
  ASSERT_TRUE(shell.run(manager->start_model(shell.app(), Role::Chat, model.string(), port)));
  pid_t server = server_with_model(model);
  ASSERT_NE(server, 0);

  const std::string ready = "Chat model server ready on port " + std::to_string(port);
  for (std::size_t kill = 1; kill <= 2; ++kill) {
    ASSERT_EQ(::kill(server, SIGKILL), 0);
    ASSERT_TRUE(test_support::wait_until([&] { return logs.count_prefix(ready) == 2 + kill; }, 30s, 100ms))
        << "kill " << kill << ": not restarted";
    EXPECT_EQ(errors_starting(logs, "Chat model server " + std::to_string(server) + " ended unexpectedly"), 1u);
    EXPECT_TRUE(shell.run(manager->is_running(Role::Chat)));
    EXPECT_TRUE(answers_health(port));
    const pid_t next = server_with_model(model);
    ASSERT_NE(next, 0);
    ASSERT_NE(next, server);
    server = next;
  }
  EXPECT_EQ(errors_starting(logs, "Chat model server"), 2u) << "the stop was reported";

  // The third end within the window spends the budget: reported down, left down.
  ASSERT_EQ(::kill(server, SIGKILL), 0);
  const std::string down = "Chat model server is down: restarted 2 times within 600 s, not starting it again";
  ASSERT_TRUE(test_support::wait_until([&] { return errors_starting(logs, down) == 1; }, 30s, 100ms));
  EXPECT_FALSE(shell.run(manager->is_running(Role::Chat)));
  EXPECT_EQ(server_with_model(model), 0);
  EXPECT_FALSE(answers_health(port));
}
