#include "http_routes.hpp"

#include <fcntl.h>

#include <list>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "vector_server/server.hpp"

namespace vector_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr const char* kHealthBody = "healthz check passed";
constexpr int kIdleSeconds = 30;
constexpr std::size_t kMaxConnections = 256;

std::string percent_decode(const std::string& s, bool& ok) {
  std::string out;
  ok = true;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
        ok = false;
        return {};
      }
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

HttpAnswer json_answer(unsigned status, const nlohmann::json& body) { return {status, "application/json", body.dump()}; }

HttpAnswer error_answer(unsigned status, const std::string& message) {
  return json_answer(status, {{"status", {{"error", message}}}, {"time", 0.0}});
}

}  // namespace

HttpAnswer route_http(Store& store, const std::optional<std::string>& required_key, const std::string& method,
                      const std::string& target, const std::optional<std::string>& api_key) {
  std::string path = target.substr(0, target.find('?'));
  if (method == "GET" && (path == "/healthz" || path == "/livez" || path == "/readyz"))
    return {200, "text/plain", kHealthBody};
  if (required_key && !(api_key && key_matches(*api_key, *required_key)))
    return error_answer(401, "Must provide an API key or an Authorization bearer token");
  if (method == "GET" && path == "/")
    return json_answer(200, {{"title", "velmora vector server"}, {"version", "1.19.0"}});
  if (method == "GET" && path == "/collections") {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& name : store.list()) list.push_back({{"name", name}});
    return json_answer(200, {{"result", {{"collections", list}}}, {"status", "ok"}, {"time", 0.0}});
  }
  const std::string prefix = "/collections/";
  if (path.rfind(prefix, 0) == 0) {
    bool ok = true;
    std::string name = percent_decode(path.substr(prefix.size()), ok);
    if (!ok || name.empty() || name.find('/') != std::string::npos) return error_answer(404, "Not found");
    if (method == "DELETE") {
      auto r = store.delete_collection(name);
      if (!r && r.error().code == grpc::StatusCode::NOT_FOUND) return error_answer(404, r.error().message);
      if (!r) return error_answer(500, r.error().message);
      spdlog::info("collection {} deleted over HTTP", name);
      return json_answer(200, {{"result", true}, {"status", "ok"}, {"time", 0.0}});
    }
    if (method == "GET") {
      auto info = store.info(name);
      if (!info) return error_answer(404, info.error().message);
      return json_answer(200, {{"result",
                                {{"status", info->status() == qdrant::Green ? "green" : "yellow"},
                                 {"points_count", info->points_count()}}},
                               {"status", "ok"},
                               {"time", 0.0}});
    }
  }
  return error_answer(404, "Not found");
}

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
      auto [ec, n] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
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
      auto [wec, wn] = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
      if (wec || !res.keep_alive()) break;
    }
    beast::error_code ignored;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    open.erase(self);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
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

bool HttpServer::start(std::uint16_t port, std::string& error) {
  try {
    asio::ip::tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
    impl_->acceptor.emplace(impl_->io);
    impl_->acceptor->open(ep.protocol());
    ::fcntl(impl_->acceptor->native_handle(), F_SETFD, FD_CLOEXEC);
    impl_->acceptor->set_option(asio::socket_base::reuse_address(true));
    impl_->acceptor->bind(ep);
    impl_->acceptor->listen();
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
  return true;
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
