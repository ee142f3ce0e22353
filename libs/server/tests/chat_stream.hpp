#pragma once
// Reading a chat turn's event stream in the API tests: the router is called on a pool
// that outlives the request (the turn keeps running there), and the streamed body is
// taken frame by frame.
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "server/router.hpp"

namespace chat_test {

struct Streamed {
  unsigned status = 0;
  std::string content_type;
  std::string body;                 // a whole (refused) body
  std::vector<std::string> frames;  // chunks of a streamed body, in order
  std::vector<nlohmann::json> events() const {
    std::vector<nlohmann::json> out;
    for (const auto& f : frames)
      if (f.rfind("data: ", 0) == 0) out.push_back(nlohmann::json::parse(f.substr(6)));
    return out;
  }
};

inline boost::asio::thread_pool& turn_pool() {
  static boost::asio::thread_pool pool(4);
  return pool;
}

// Calls the router and reads the body; `on_frame` sees each chunk and returns false to
// stop reading (the reader then goes away, as a closed page does). The whole call has one
// deadline, as a stuck turn still sends keep-alive frames.
inline Streamed stream_call(const server::Router& router, server::Request request,
                            const std::function<bool(const std::string&)>& on_frame = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  Streamed out;
  auto called = boost::asio::co_spawn(turn_pool(), router.call(std::move(request)), boost::asio::use_future);
  if (called.wait_until(deadline) != std::future_status::ready) {
    ADD_FAILURE() << "no answer within the deadline";
    return out;
  }
  auto response = called.get();
  out.status = static_cast<unsigned>(response.status());
  out.content_type = std::string(response.header(boost::beast::http::field::content_type));
  out.body = response.body();
  if (!response.stream) return out;
  for (;;) {
    std::string chunk;
    auto next = response.stream->async_receive(boost::asio::use_future);
    if (next.wait_until(deadline) != std::future_status::ready) {
      ADD_FAILURE() << "the body did not end within the deadline after " << out.frames.size() << " frames";
      server::stop_reading(*response.stream);
      break;
    }
    try {
      chunk = next.get();
    } catch (const std::exception&) {
      break;  // the body ended
    }
    out.frames.push_back(chunk);
    if (on_frame && !on_frame(chunk)) {
      server::stop_reading(*response.stream);
      break;
    }
  }
  return out;
}

}  // namespace chat_test
