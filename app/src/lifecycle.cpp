/*
 * Keeps the undo steps to run when the process ends abnormally, and the one stop request for the
 * whole program. on_abnormal_end registers a step and cancel drops it once it is no longer needed.
 * The steps run on a normal exit() through atexit, and fatal and end_stopped_start run them
 * directly because _Exit skips such handlers.
 */
#include "velmora_lib/lifecycle.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include <spdlog/spdlog.h>

#include "tracing/tracing.hpp"

namespace velmora_lib::lifecycle {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<int, std::function<void()>> undo;
  int next = 1;
  bool hooked = false;
};

Registry& registry() {
  static Registry* r = new Registry();  // outlives every static destructor
  return *r;
}

void run_undo() {
  std::map<int, std::function<void()>> steps;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Taken out under the lock and run outside it, so a step may itself call cancel or
    // on_abnormal_end. A second run finds the map empty and repeats nothing.
    steps.swap(r.undo);
  }
  // Ids rise with registration, so the newest step is undone first.
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    try {
      it->second();
    } catch (...) {}
  }
}

// Once per process, like the signal listener that asks it.
std::stop_source& program_stop() {
  static std::stop_source* source = new std::stop_source();
  return *source;
}

void flush() {
  if (auto logger = spdlog::default_logger_raw()) logger->flush();
  std::fflush(stdout);
  std::fflush(stderr);
}

}  // namespace

int on_abnormal_end(std::function<void()> undo) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (!r.hooked) {
    std::atexit(run_undo);
    r.hooked = true;
  }
  const int id = r.next++;
  r.undo.emplace(id, std::move(undo));
  return id;
}

void cancel(int id) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.undo.erase(id);
}

// Flushed before the undo, so the message is out even if a step hangs, and again after it for what
// the steps wrote.
void fatal(std::string_view message) {
  TRACE_ERROR("Velmora", "{}", message);
  std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
  flush();
  run_undo();
  flush();
  std::_Exit(101);
}

// Runs no undo steps and no static destructors; a caller that needs the steps must run them first.
void exit_process(int status) {
  flush();
  std::_Exit(status);
}

void ask_to_stop() { program_stop().request_stop(); }

bool stop_asked() { return program_stop().stop_requested(); }

std::stop_token stop_token() { return program_stop().get_token(); }

void end_stopped_start() {
  TRACE_INFO("Velmora", "The start was stopped");
  flush();
  run_undo();
  exit_process(0);
}

}  // namespace velmora_lib::lifecycle
