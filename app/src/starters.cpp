// The job pipeline and the folder watcher are not part of this program yet: their
// starters say so once and leave the rest of the program running.
#include "velmora_lib/starters.hpp"

#include "tracing/tracing.hpp"
#include "velmora_lib/command/model.hpp"
#include "velmora_lib/shell/runtime.hpp"

namespace velmora_lib {

void pipeline::start_pipeline_job(const shell::App&) {
  shell::Runtime::get().spawn(
      []() -> boost::asio::awaitable<void> {
        TRACE_INFO("velmora_lib::pipeline", "init apalis config");
        TRACE_WARN("velmora_lib::pipeline",
                   "the job pipeline is not part of this build; queued documents wait until it is");
        co_return;
      }(),
      "job pipeline");
}

void localsync::start_local_sync(const shell::App&) {
  shell::Runtime::get().spawn(
      []() -> boost::asio::awaitable<void> {
        TRACE_WARN("velmora_lib::localsync", "local folder sync is not part of this build; folders are not watched");
        co_return;
      }(),
      "local folder sync");
}

void command::model::init_ardomodel(shell::App app) {
  shell::Runtime::get().spawn(init_ardomodel_task(std::move(app)), "model start-up");
}

}  // namespace velmora_lib
