#pragma once
// The shell's multi-threaded asynchronous runtime, created at first use. Blocking calls
// (libpq, child processes, file copies) leave it through blocking::run.
#include <exception>
#include <functional>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

namespace velmora_lib::shell {

namespace asio = boost::asio;

class Runtime {
 public:
  static Runtime& get();

  asio::any_io_executor executor() { return workers_.get_executor(); }

  // Starts `task` detached. A task that ends with an exception ends alone: the
  // exception's text goes to standard error and the log, nothing else stops.
  template <class T>
  void spawn(asio::awaitable<T> task, std::string name = "task") {
    spawn_on(executor(), std::move(task), std::move(name));
  }
  // The same on `where` (a strand of the runtime, for tasks whose handlers must not run
  // beside each other).
  template <class T>
  void spawn_on(const asio::any_io_executor& where, asio::awaitable<T> task, std::string name = "task") {
    asio::co_spawn(where, std::move(task), [name = std::move(name)](std::exception_ptr error, auto&&...) {
      if (error) report_task_failure(name, error);
    });
  }

  // Runs `task` on the runtime and blocks the calling thread (never a runtime thread)
  // until it has finished; an exception inside it is rethrown here.
  template <class T>
  T block_on(asio::awaitable<T> task) {
    return asio::co_spawn(workers_, std::move(task), asio::use_future).get();
  }

 private:
  Runtime();
  static void report_task_failure(const std::string& name, std::exception_ptr error);

  asio::thread_pool workers_;
};

}  // namespace velmora_lib::shell
