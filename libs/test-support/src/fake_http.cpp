#include "test_support/fake_http.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace test_support {

std::string FakeRequest::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

FakeResponse FakeResponse::json(std::string body, int status) {
  return text(std::move(body), status, "application/json");
}

FakeResponse FakeResponse::text(std::string body, int status, std::string content_type) {
  FakeResponse r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", std::move(content_type));
  return r;
}

FakeResponse FakeResponse::sse(const std::vector<std::string>& data_frames) {
  FakeResponse r;
  r.headers.emplace_back("Content-Type", "text/event-stream");
  for (const auto& frame : data_frames) r.chunks.push_back("data: " + frame + "\n\n");
  return r;
}

FakeResponse FakeResponse::from_http(const std::string& message) {
  FakeResponse r;
  std::istringstream in(message);
  std::string line;
  auto next_line = [&]() {
    if (!std::getline(in, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  };
  if (!next_line() || !line.starts_with("HTTP/1.1 ")) throw std::invalid_argument("not an HTTP/1.1 answer: " + line);
  r.status = std::stoi(line.substr(9, 3));
  while (next_line() && !line.empty()) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) throw std::invalid_argument("not a header line: " + line);
    auto value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    r.headers.emplace_back(line.substr(0, colon), value);
  }
  r.body.assign(std::istreambuf_iterator<char>(in), {});
  return r;
}

std::function<FakeResponse(const FakeRequest&)> rate_limited(std::function<FakeResponse(const FakeRequest&)> handler,
                                                             int per_second, FakeResponse limited) {
  struct Window {
    std::mutex mutex;
    std::deque<std::chrono::steady_clock::time_point> arrivals;
  };
  auto window = std::make_shared<Window>();
  return [handler = std::move(handler), per_second, limited = std::move(limited), window](const FakeRequest& request) {
    {
      std::lock_guard lock(window->mutex);
      const auto now = std::chrono::steady_clock::now();
      while (!window->arrivals.empty() && now - window->arrivals.front() >= std::chrono::seconds(1))
        window->arrivals.pop_front();
      window->arrivals.push_back(now);
      if (window->arrivals.size() > static_cast<std::size_t>(per_second)) return limited;
    }
    return handler(request);
  };
}

struct FakeHttpServer::Impl {
  static constexpr std::size_t kReadSize = 64 * 1024;

  struct Route {
    std::string method;
    std::string path;
    Handler handler;
  };

  asio::io_context io;
  tcp::acceptor acceptor{io};
  int port = 0;
  std::thread accept_thread;

  mutable std::mutex mutex;
  std::condition_variable stopped_cv;
  std::vector<Route> routes;
  Handler fallback;
  // Shared with the handler that answers each, so that a large body is never copied.
  std::vector<std::shared_ptr<const FakeRequest>> recorded;
  // The connections still open, each closed by its own thread under `mutex` once served:
  // the destructor shuts down only these, never one closed (whose descriptor the process
  // may have opened again since), and never beside its close.
  std::vector<std::shared_ptr<tcp::socket>> sockets;
  std::vector<std::thread> connections;
  std::atomic<bool> stopping{false};
  std::atomic<int> closed_by_client{0};
  std::atomic<bool> holding{false};
  std::atomic<int> accepted{0};

  FakeResponse answer(std::shared_ptr<const FakeRequest> recording) {
    const FakeRequest& request = *recording;
    Handler handler;
    {
      std::lock_guard lock(mutex);
      recorded.push_back(std::move(recording));
      for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
        if ((it->method == "*" || it->method == request.method) && it->path == request.path) {
          handler = it->handler;
          break;
        }
      }
      if (!handler) handler = fallback;
    }
    if (!handler) return FakeResponse::text("no route for " + request.method + " " + request.path, 404);
    return handler(request);
  }

  // Sleeps in small steps so that a stopping server is never held up by a delay.
  bool wait(std::chrono::milliseconds total) {
    std::unique_lock lock(mutex);
    return !stopped_cv.wait_for(lock, total, [&] { return stopping.load(); });
  }

  void serve(std::shared_ptr<tcp::socket> socket) {
    if (holding) {
      wait(std::chrono::hours(1));
      return;
    }
    beast::flat_buffer buffer;
    // Large bodies are read in large pieces: each read asks for what the buffer has free.
    buffer.reserve(kReadSize);
    beast::error_code ec;
    while (!stopping) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(256 * 1024 * 1024);
      http::read(*socket, buffer, parser, ec);
      if (ec) return;
      auto& req = parser.get();
      const unsigned version = req.version();
      const bool keep_alive = req.keep_alive();
      auto recording = std::make_shared<FakeRequest>();
      FakeRequest& request = *recording;
      request.method = std::string(req.method_string());
      request.target = std::string(req.target());
      const auto q = request.target.find('?');
      request.path = request.target.substr(0, q);
      request.query = q == std::string::npos ? "" : request.target.substr(q + 1);
      for (const auto& field : req) {
        std::string name(field.name_string());
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        request.headers[name] = std::string(field.value());
      }
      request.body = std::move(req.body());

      FakeResponse response = answer(std::move(recording));
      if (response.delay.count() > 0 && !wait(response.delay)) return;
      using Fault = FakeResponse::Fault;
      if (response.fault == Fault::Hang) {
        wait(std::chrono::hours(1));
        return;
      }
      if (response.fault == Fault::CloseBeforeResponse) return;

      if (response.chunks.empty() && response.fault == Fault::None) {
        http::response<http::string_body> res{static_cast<http::status>(response.status), version};
        for (auto& [k, v] : response.headers) res.set(k, v);
        res.body() = std::move(response.body);
        res.keep_alive(keep_alive);
        res.prepare_payload();
        http::write(*socket, res, ec);
        if (ec || !keep_alive) return;
        continue;
      }

      // Chunked body, written by hand so that each chunk reaches the client on its own.
      std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                         std::string(http::obsolete_reason(static_cast<http::status>(response.status))) + "\r\n";
      for (auto& [k, v] : response.headers) head += k + ": " + v + "\r\n";
      head += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
      asio::write(*socket, asio::buffer(head), ec);
      if (response.chunks.empty()) response.chunks.push_back(response.body);
      for (size_t i = 0; i < response.chunks.size() && !ec; ++i) {
        if (i > 0 && response.chunk_delay.count() > 0 && !wait(response.chunk_delay)) return;
        const auto& chunk = response.chunks[i];
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
        asio::write(*socket, asio::buffer(std::string(size) + chunk + "\r\n"), ec);
        if (ec) ++closed_by_client;
        else if (response.on_chunk_written) response.on_chunk_written(i);
        if (response.fault == Fault::CloseMidBody) return;
      }
      if (!ec) asio::write(*socket, asio::buffer(std::string("0\r\n\r\n")), ec);
      return;
    }
  }

  void accept_loop() {
    while (!stopping) {
      auto socket = std::make_shared<tcp::socket>(io);
      beast::error_code ec;
      acceptor.accept(*socket, ec);
      if (ec || stopping) return;
      ++accepted;
      std::lock_guard lock(mutex);
      sockets.push_back(socket);
      connections.emplace_back([this, socket] {
        serve(socket);
        std::lock_guard closing(mutex);
        std::erase(sockets, socket);
        beast::error_code ignored;
        socket->shutdown(tcp::socket::shutdown_both, ignored);
        socket->close(ignored);
      });
    }
  }
};

FakeHttpServer::FakeHttpServer() : impl_(std::make_unique<Impl>()) {
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

FakeHttpServer::~FakeHttpServer() {
  auto& d = *impl_;
  {
    std::lock_guard lock(d.mutex);
    d.stopping = true;
  }
  d.stopped_cv.notify_all();
  beast::error_code ec;
  {
    // A blocking accept is not woken by closing the acceptor from another thread: connect once.
    tcp::socket wake(d.io);
    wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(d.port)), ec);
  }
  d.accept_thread.join();
  d.acceptor.close(ec);
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(d.mutex);
    for (auto& s : d.sockets) s->shutdown(tcp::socket::shutdown_both, ec);
    connections.swap(d.connections);
  }
  for (auto& t : connections) t.join();
}

int FakeHttpServer::port() const { return impl_->port; }
std::string FakeHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void FakeHttpServer::hold_connections() { impl_->holding = true; }
int FakeHttpServer::connections_accepted() const { return impl_->accepted; }

void FakeHttpServer::route(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.push_back({method, path, std::move(handler)});
}

void FakeHttpServer::script(const std::string& method, const std::string& path, std::vector<FakeResponse> answers) {
  auto shared = std::make_shared<std::vector<FakeResponse>>(std::move(answers));
  auto next = std::make_shared<std::atomic<size_t>>(0);
  route(method, path, [shared, next](const FakeRequest&) {
    const size_t i = next->fetch_add(1);
    return (*shared)[std::min(i, shared->size() - 1)];
  });
}

int FakeHttpServer::streams_closed_by_client() const { return impl_->closed_by_client.load(); }

void FakeHttpServer::fallback(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->fallback = std::move(handler);
}

std::vector<FakeRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<FakeRequest> out;
  out.reserve(impl_->recorded.size());
  for (const auto& r : impl_->recorded) out.push_back(*r);
  return out;
}

std::vector<FakeRequest> FakeHttpServer::requests_to(const std::string& path) const {
  std::vector<FakeRequest> out;
  for (auto& r : requests())
    if (r.path == path) out.push_back(r);
  return out;
}

void FakeHttpServer::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->recorded.clear();
}

}  // namespace test_support
