#include "search/runtime.hpp"

#include <pthread.h>

#include <thread>

#include <boost/asio/executor_work_guard.hpp>

namespace search::runtime {

boost::asio::io_context::executor_type search_runtime() {
  struct Runtime {
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
    Runtime() {
      for (int i = 0; i < kSearchThreads; ++i)
        std::thread([this] {
          pthread_setname_np(pthread_self(), "search-rt");
          io.run();
        }).detach();
    }
  };
  // Lives until the process ends: its threads may still run when static objects go.
  static Runtime* rt = new Runtime();
  return rt->io.get_executor();
}

}  // namespace search::runtime
