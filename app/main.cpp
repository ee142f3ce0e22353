// The desktop program: process preparation, the shell around the page, the set-up step,
// and the two roads to the shutdown (a signal, or the window going away).
#include <pthread.h>
#include <signal.h>
#include <tuple>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async_sync/async_mutex.hpp"
#include "tracing/tracing.hpp"
#include "utils/freed_memory.hpp"
#include "velmora_lib/command/health.hpp"
#include "velmora_lib/lifecycle.hpp"
#include "velmora_lib/lifecycle_steps.hpp"
#include "velmora_lib/shell/child.hpp"
#include "velmora_lib/shell/commands.hpp"
#include "velmora_lib/shell/front.hpp"
#include "velmora_lib/shell/pid_records.hpp"
#include "velmora_lib/shell/runtime.hpp"
#include "velmora_lib/shell_config.hpp"
#include "velmora_utils/instance_lock.hpp"
#include "velmora_utils/path.hpp"

namespace asio = boost::asio;
using velmora_lib::shell::App;
using velmora_lib::shell::Runtime;

namespace {

using ShutdownChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// The receiving end of the shutdown channel, shared by the run-event handler and the waiter.
struct ShutdownReceiver {
  explicit ShutdownReceiver(std::shared_ptr<ShutdownChannel> c) : channel(std::move(c)) {}
  async_sync::AsyncMutex mutex;
  std::shared_ptr<ShutdownChannel> channel;
};

// Acts on the first SIGINT, SIGTERM or SIGHUP (the terminal closed); later ones are
// taken and ignored, so that they neither end the process nor start a second shutdown.
// During the start it stops the start; after it, it starts the shutdown.
// Each of them runs the shutdown, which stops the database server the program started
// (that server does not end with the program on its own).
asio::awaitable<void> listen_for_signals(std::shared_ptr<ShutdownChannel> sender) {
  std::optional<asio::signal_set> listening;
  try {
    listening.emplace(co_await asio::this_coro::executor, SIGINT, SIGTERM, SIGHUP);
  } catch (const boost::system::system_error&) {
    // Without a listener no signal could end the program cleanly: the closed channel
    // reads as a shutdown request once the program is ready.
    TRACE_ERROR("Velmora", "Failed to listen to SIGTERM");
    sender->close();
    co_return;
  }
  auto& signals = *listening;
  // Named, not bound: g++ 12 mis-destroys a structured binding of a co_await result.
  auto awaited_ec = co_await signals.async_wait(asio::as_tuple(asio::use_awaitable));
  auto& ec = std::get<0>(awaited_ec);
  auto& number = std::get<1>(awaited_ec);
  if (number == SIGTERM) TRACE_INFO("Velmora", "Received SIGTERM, shutting down...");
  else if (number == SIGHUP) TRACE_INFO("Velmora", "Received SIGHUP, shutting down...");
  else TRACE_INFO("Velmora", "Received Ctrl+C (SIGINT), shutting down...");
  // A start still running ends where it is; once ready, the waiter runs the shutdown.
  velmora_lib::lifecycle::ask_to_stop();
  (void)co_await sender->async_send(boost::system::error_code{}, asio::as_tuple(asio::use_awaitable));
  sender->close();
  for (;;) {
    // Named, not bound: g++ 12 mis-destroys a structured binding of a co_await result.
    auto awaited_again = co_await signals.async_wait(asio::as_tuple(asio::use_awaitable));
    auto& again = std::get<0>(awaited_again);
    auto& ignored = std::get<1>(awaited_again);
    if (again) co_return;
  }
}

asio::awaitable<void> wait_for_shutdown(App app, std::shared_ptr<ShutdownReceiver> receiver) {
  {
    auto guard = co_await receiver->mutex.scoped_lock();
    (void)co_await receiver->channel->async_receive(asio::as_tuple(asio::use_awaitable));
  }
  co_await velmora_lib::shutdown(app);
  velmora_lib::lifecycle::exit_process(0);
}

// One copy per data folder, and per folder of run records (whose clean-up below would
// end another copy's servers): a second copy says which one runs there and ends before
// it changes anything.
void refuse_a_second_copy(const velmora_utils::AppHandle& folders) {
  for (const auto& dir : {velmora_utils::path::app_data_dir(folders), velmora_utils::path::app_run_dir(folders)}) {
    auto held = velmora_utils::instance_lock::hold(dir / "velmora.lock");
    if (held) continue;
    const auto& refusal = held.error();
    if (!refusal.held_elsewhere) {
      std::fprintf(stderr, "cannot make sure that no other copy of Velmora runs on %s: %s\n", dir.c_str(),
                   refusal.cause.c_str());
    } else {
      const std::string pid = refusal.holder ? std::to_string(*refusal.holder) : std::string("unknown");
      std::fprintf(stderr, "Velmora is already running on %s (pid %s); this copy ends and changes nothing\n",
                   dir.c_str(), pid.c_str());
    }
    velmora_lib::lifecycle::exit_process(1);
  }
}

// Ends what an earlier run left behind: only processes recorded by that run that still
// run the recorded executable. Earlier versions kept their records in the data folder.
void end_stale_children(const velmora_utils::AppHandle& folders) {
  std::vector<std::string> lines;
  for (const auto& dir :
       {velmora_utils::path::app_run_dir(folders), velmora_utils::path::app_data_dir(folders, {"run"})})
    for (auto& line : velmora_lib::shell::pid_records::end_recorded(dir)) lines.push_back(std::move(line));
  if (lines.empty()) std::printf("stale child clean-up: nothing left by an earlier run\n");
  for (const auto& line : lines) std::printf("stale child clean-up: %s\n", line.c_str());
  std::fflush(stdout);
}

velmora_lib::shell::AppContext build_context() {
  velmora_lib::shell::AppContext ctx;
  ctx.product_name = "Velmora";
  ctx.version = "2.4.39";
  ctx.identifier = velmora_lib::kAppIdentifier;
  ctx.external_bin = {"resources/qdrant", "resources/llama-server"};
  return ctx;
}

// The context is built on a thread of its own with an 8 MiB stack.
velmora_lib::shell::AppContext context_on_big_stack() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  struct Job {
    velmora_lib::shell::AppContext ctx;
    bool failed = false;
  } job;
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        try {
          j->ctx = build_context();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "creating the application context panicked: %s\n", e.what());
          j->failed = true;
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) velmora_lib::lifecycle::fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (job.failed) velmora_lib::lifecycle::exit_process(101);
  return job.ctx;
}

}  // namespace

int main() {
  velmora_lib::utils::keep_new_files_private();
  velmora_lib::utils::upgrade_rlimit();
  // What large documents' jobs free goes back to the system once they end.
  const ::utils::freed_memory::Return freed_memory;

  auto channel = std::make_shared<ShutdownChannel>(Runtime::get().executor(), 4);
  auto receiver = std::make_shared<ShutdownReceiver>(channel);
  Runtime::get().spawn(listen_for_signals(channel), "signal listener");

  const auto folders = velmora_lib::app_handle();
  refuse_a_second_copy(folders);
  end_stale_children(folders);

  App app(context_on_big_stack(), folders, velmora_lib::resource_dir());
  velmora_lib::command::register_commands(app.commands());

  velmora_lib::shell::run(app, velmora_lib::setup, [receiver](const App& handle, velmora_lib::shell::RunEvent event) {
    switch (event) {
      case velmora_lib::shell::RunEvent::Ready:
        TRACE_INFO("Velmora", "Velmora is ready");
        Runtime::get().spawn(wait_for_shutdown(handle, receiver), "shutdown waiter");
        break;
      case velmora_lib::shell::RunEvent::ExitRequested:
      case velmora_lib::shell::RunEvent::Exit:
        Runtime::get().block_on(velmora_lib::shutdown(handle));
        velmora_lib::lifecycle::exit_process(0);
    }
  });
  return 0;
}
