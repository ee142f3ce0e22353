// The plain HTTP listener of the vector server: connections are coroutines on the
// server's own executor and answer through route_http.
#include <fcntl.h>
#include <tuple>

#include <list>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "http_routes.hpp"

namespace vector_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr int kIdleSeconds = 30;
constexpr std::size_t kMaxConnections = 256;

}  // namespace

// Connections are coroutines on the server's own executor: stop() closes the listener
// and every open connection and joins the thread, so none outlives the server.
struct HttpServer::Impl {
  Store& store;
  std::optional<std::string> api_key;
  asio::io_context io{1};
  std::optional<asio::ip::tcp::acceptor> acceptor;
  std::list<beast::tcp_stream*> open;  // touched on the io thread only
  std::thread thread;
  bool stopped = false;

  Impl(Store& s, std::optional<std::string> k) : store(s), api_key(std::move(k)) {}

  asio::awaitable<void> serve(asio::ip::tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    open.push_front(&stream);
    const auto self = open.begin();
    beast::flat_buffer buffer;
    for (;;) {
      stream.expires_after(std::chrono::seconds(kIdleSeconds));
      http::request_parser<http::string_body> parser;
      parser.body_limit(1 << 20);
      // Named, not bound: g++ 12 mis-destroys a structured binding of a co_await result.
      auto awaited_ec = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
      auto& ec = std::get<0>(awaited_ec);
      auto& n = std::get<1>(awaited_ec);
      if (ec) break;
      auto& req = parser.get();
      std::optional<std::string> presented;
      if (auto it = req.find("api-key"); it != req.end()) presented = std::string(it->value());
      if (auto it = req.find(http::field::authorization); !presented && it != req.end()) {
        std::string v(it->value());
        if (v.rfind("Bearer ", 0) == 0) presented = v.substr(7);
      }
      auto answer = route_http(store, api_key, std::string(req.method_string()), std::string(req.target()), presented);
      http::response<http::string_body> res{static_cast<http::status>(answer.status), req.version()};
      res.set(http::field::content_type, answer.content_type);
      res.keep_alive(req.keep_alive());
      res.body() = std::move(answer.body);
      res.prepare_payload();
      // Named, not bound: g++ 12 mis-destroys a structured binding of a co_await result.
      auto awaited_wec = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
      auto& wec = std::get<0>(awaited_wec);
      auto& wn = std::get<1>(awaited_wec);
      if (wec || !res.keep_alive()) break;
    }
    beast::error_code ignored;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    open.erase(self);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      // Named, not bound: g++ 12 mis-destroys a structured binding of a co_await result.
      auto awaited_ec = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
      auto& ec = std::get<0>(awaited_ec);
      auto& socket = std::get<1>(awaited_ec);
      if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
      if (ec) {
        // Out of descriptors or the like: wait a little instead of spinning.
        asio::steady_timer pause(io, std::chrono::milliseconds(100));
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        continue;
      }
      if (open.size() >= kMaxConnections) continue;  // the socket closes as it goes out of scope
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

HttpServer::HttpServer(Store& store, std::optional<std::string> api_key)
    : impl_(std::make_unique<Impl>(store, std::move(api_key))) {}

HttpServer::~HttpServer() { stop(); }

tl::expected<void, ListenError> HttpServer::start(std::uint16_t port) {
  try {
    asio::ip::tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
    impl_->acceptor.emplace(impl_->io);
    impl_->acceptor->open(ep.protocol());
    ::fcntl(impl_->acceptor->native_handle(), F_SETFD, FD_CLOEXEC);
    impl_->acceptor->set_option(asio::socket_base::reuse_address(true));
    impl_->acceptor->bind(ep);
    impl_->acceptor->listen();
  } catch (const boost::system::system_error& e) {
    return tl::unexpected(
        ListenError{e.code().category() == boost::system::system_category() ? e.code().value() : 0, e.what()});
  } catch (const std::exception& e) {
    return tl::unexpected(ListenError{0, e.what()});
  }
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
  return {};
}

void HttpServer::stop() {
  if (!impl_ || impl_->stopped) return;
  impl_->stopped = true;
  if (impl_->thread.joinable()) {
    asio::post(impl_->io, [impl = impl_.get()] {
      beast::error_code ec;
      if (impl->acceptor) impl->acceptor->close(ec);
      for (auto* stream : impl->open) stream->socket().close(ec);
    });
    impl_->thread.join();  // run() returns once every connection has ended
  }
}

}  // namespace vector_server
