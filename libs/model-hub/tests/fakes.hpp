#pragma once
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "model_hub/call_settings.hpp"
#include "model_hub/llm.hpp"
#include "test_support/fake_http.hpp"

namespace model_hub::testing {

// Virtual time: every wait returns at once and moves the clock on by its length.
class FakeClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  bool sleep_for(std::chrono::milliseconds d, std::stop_token) const override {
    std::lock_guard lock(mutex_);
    waits_.push_back(d);
    now_ += d;
    return true;
  }
  std::vector<std::chrono::milliseconds> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::chrono::steady_clock::time_point now_{};
  mutable std::vector<std::chrono::milliseconds> waits_;
};

// Short time-outs, virtual back-off clock, waits at their nominal length (jitter in the middle).
inline CallSettings test_settings(std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>()) {
  CallSettings s;
  s.connect_timeout = std::chrono::milliseconds(2000);
  s.request_timeout = std::chrono::milliseconds(3000);
  s.idle_timeout = std::chrono::milliseconds(500);
  s.clock = std::move(clock);
  s.jitter = [] { return 0.5; };
  return s;
}

// An answer that never comes.
inline test_support::FakeResponse hung_response() {
  test_support::FakeResponse r;
  r.fault = test_support::FakeResponse::Fault::Hang;
  return r;
}

template <class T>
T run(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  std::optional<T> out;
  // The closure must outlive the coroutine it starts: its captures are read through it.
  auto body = [&]() -> boost::asio::awaitable<void> { out.emplace(co_await std::move(task)); };
  std::exception_ptr failure;
  boost::asio::co_spawn(io, body, [&](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
  if (!out) throw std::logic_error("the awaited operation never completed");
  return std::move(*out);
}

// Collects a stream's items: texts of the chunks' deltas, then the error text if one ended it.
inline std::pair<std::string, std::string> drain(protocol::model::result::SyncStreamWrapper stream) {
  return run([&]() -> boost::asio::awaitable<std::pair<std::string, std::string>> {
    std::string text, error;
    while (auto item = co_await stream.next()) {
      if (!*item) {
        error = item->error().message;
        continue;
      }
      const auto& chunk = **item;
      if (chunk.contains("choices") && !chunk["choices"].empty())
        text += chunk["choices"][0]["delta"].value("content", "");
    }
    co_return std::pair{text, error};
  }());
}

}  // namespace model_hub::testing
