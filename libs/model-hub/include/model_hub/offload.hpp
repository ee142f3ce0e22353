#pragma once
// Runs a blocking model call on a thread of its own and resumes the awaiting coroutine
// with its result. Cancelling the awaiting operation asks the call to stop (its stop
// token), and the call ends at its next wait.

#include <stop_token>
#include <thread>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace model_hub {

template <class Result, class Work>
boost::asio::awaitable<Result> offload(Work work) {
  auto job = std::make_shared<Work>(std::move(work));
  auto stop = std::make_shared<std::stop_source>();
  auto initiation = [job, stop](auto handler) {
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) slot.assign([stop](boost::asio::cancellation_type) { stop->request_stop(); });
    auto guard = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
    std::thread([job, stop, handler = std::move(handler), guard = std::move(guard)]() mutable {
      auto result = std::make_shared<Result>((*job)(stop->get_token()));
      auto executor = guard.get_executor();
      boost::asio::post(executor, [handler = std::move(handler), result]() mutable {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) slot.clear();
        std::move(handler)(std::move(*result));
      });
    }).detach();
  };
  Result result = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Result)>(
      std::move(initiation), boost::asio::use_awaitable);
  co_return result;
}

}  // namespace model_hub
