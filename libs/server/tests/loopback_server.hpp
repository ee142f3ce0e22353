#pragma once
// A tiny HTTP/1.1 server on a free loopback port that hands every request to the
// in-process router, so a browser can load the pages. One thread per connection.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "server/router.hpp"

namespace server_test {

class LoopbackServer {
 public:
  // `prepare` may adjust each request before the router sees it.
  LoopbackServer(const server::Router& router, std::function<void(server::Request&)> prepare = {})
      : router_(router), prepare_(std::move(prepare)), acceptor_(io_) {
    namespace ip = boost::asio::ip;
    ip::tcp::endpoint ep(ip::make_address("127.0.0.1"), 0);
    acceptor_.open(ep.protocol());
    acceptor_.set_option(ip::tcp::acceptor::reuse_address(true));
    acceptor_.bind(ep);
    acceptor_.listen();
    // The endpoint asks for port 0, so the system's choice can be read once the socket is bound.
    port_ = acceptor_.local_endpoint().port();
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  ~LoopbackServer() {
    stopping_ = true;
    boost::system::error_code ec;
    {
      // A blocking accept does not wake on close; one last connection ends it.
      boost::asio::io_context io;
      boost::asio::ip::tcp::socket wake(io);
      wake.connect({boost::asio::ip::make_address("127.0.0.1"), port_}, ec);
    }
    // Once this thread has ended, no further socket or worker can be added, so the lists below are
    // final.
    accept_thread_.join();
    acceptor_.close(ec);
    std::lock_guard g(m_);
    // A worker may be blocked reading a kept-alive connection; the shutdown ends that read with an
    // error, so the join returns. serve() does not take m_, so joining under the lock cannot
    // deadlock.
    for (auto& s : sockets_) s->shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    for (auto& t : workers_) t.join();
  }
  unsigned short port() const { return port_; }

 private:
  void accept_loop() {
    while (!stopping_) {
      auto socket = std::make_shared<boost::asio::ip::tcp::socket>(io_);
      boost::system::error_code ec;
      acceptor_.accept(*socket, ec);
      if (ec || stopping_) return;
      std::lock_guard g(m_);
      sockets_.push_back(socket);
      workers_.emplace_back([this, socket] { serve(*socket); });
    }
  }
  void serve(boost::asio::ip::tcp::socket& socket) {
    namespace http = boost::beast::http;
    boost::beast::flat_buffer buffer;
    while (true) {
      server::Request req;
      boost::system::error_code ec;
      http::read(socket, buffer, req, ec);
      if (ec) return;
      // Read before the request is moved into the router, since the loop still needs it
      // afterwards.
      const bool keep = req.keep_alive();
      if (prepare_) prepare_(req);
      server::Response r = server::call_blocking(router_, std::move(req));
      r.message.keep_alive(keep);
      if (r.message.find(http::field::content_length) == r.message.end()) r.message.prepare_payload();
      http::write(socket, r.message, ec);
      if (ec || !keep) return;
    }
  }

  const server::Router& router_;
  std::function<void(server::Request&)> prepare_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;
  std::mutex m_;
  std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> sockets_;
  std::vector<std::thread> workers_;
};

}  // namespace server_test
