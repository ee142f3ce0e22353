// The front without a display: the page, its assets and the command bridge served over
// HTTP on a random loopback port. Every request must carry this run's token: query
// "token" or header "X-Velmora-Token"; the page's own files may also come with the
// cookie the page receives with its first answer. The bridge endpoints never accept the
// cookie alone, so another page in the same browser cannot use them.

#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <tuple>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "growing_body.hpp"
#include "tracing/tracing.hpp"
#include "velmora_lib/lifecycle.hpp"
#include "velmora_lib/shell/bridge.hpp"
#include "velmora_lib/shell/front.hpp"
#include "velmora_lib/shell/runtime.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace velmora_lib::shell {
namespace {

constexpr const char* kTarget = "velmora_lib::shell::headless";
constexpr const char* kCookie = "velmora_token";
constexpr std::size_t kBodyLimit = 1u << 20;
constexpr std::size_t kReadRoom = 64u << 10;
// Uploads come with the file's own bytes, up to the API's upload limit.
constexpr const char* kUploadPath = "/__velmora/upload";
// Connections that have not shown the token yet: few, and only briefly.
constexpr std::size_t kMaxUnauthenticated = 128;
// Frames a page may fall behind before it is cut off (it then sees the end and connects
// again), and how much of a backlog one socket write carries. A fast model's answer comes
// as a burst of hundreds of frames, queued faster than the page's writer is scheduled:
// the bound is for a page that stopped reading, not for one burst.
constexpr std::size_t kListenerFrames = 4096;
constexpr std::size_t kWriteBatchBytes = 64u << 10;
constexpr auto kUnauthenticatedTimeout = std::chrono::seconds(10);
// How long a page's connection may stay silent, waiting for a request, while its body
// arrives, or while its answer goes out.
constexpr auto kIdleTimeout = std::chrono::seconds(60);

using Frames = asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;
using Request = http::request<GrowingBody>;

std::string random_token() {
  unsigned char bytes[32];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
    lifecycle::fatal("no random bytes for the page token");
  std::string hex;
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

bool same(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The value of `name` in a "k=v&k=v" query or "k=v; k=v" cookie text.
std::string_view value_in(std::string_view text, std::string_view name, char separator) {
  while (!text.empty()) {
    const auto end = text.find(separator);
    std::string_view part = text.substr(0, end);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=')
      return part.substr(name.size() + 1);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return {};
}

class HeadlessPage final : public PageSink {
 public:
  void emit(std::string_view message) override {
    std::string frame;
    frame.reserve(message.size() + 8);
    frame.append("data: ").append(message).append("\n\n");
    std::lock_guard lock(mutex_);
    for (auto it = listeners_.begin(); it != listeners_.end();) {
      auto listener = it->lock();
      if (!listener) {
        it = listeners_.erase(it);
        continue;
      }
      // A page that has fallen a whole buffer behind is cut off rather than handed a stream
      // with holes in it: it sees the end and connects again.
      if (!listener->try_send(boost::system::error_code{}, frame)) {
        listener->close();
        it = listeners_.erase(it);
        continue;
      }
      ++it;
    }
  }
  void add(const std::shared_ptr<Frames>& frames) {
    std::lock_guard lock(mutex_);
    listeners_.push_back(frames);
  }

 private:
  std::mutex mutex_;
  std::list<std::weak_ptr<Frames>> listeners_;
};

// The connections that have not shown the token yet, oldest first. When there are too
// many, or descriptors run out, the oldest is cut. A cut runs on the connection's own
// strand, never beside its session: the socket is shut down only while it is still open,
// so a descriptor number the session's time-out has already given back (and another
// connection or a database socket may hold by now) is never touched.
class Unauthenticated {
 public:
  using Cut = std::function<void()>;
  std::uint64_t add(Cut cut) {
    std::lock_guard lock(mutex_);
    if (cuts_.size() >= kMaxUnauthenticated) cut_oldest_locked();
    cuts_.emplace(++last_, std::move(cut));
    return last_;
  }
  void remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    cuts_.erase(id);
  }
  void cut_oldest() {
    std::lock_guard lock(mutex_);
    cut_oldest_locked();
  }

 private:
  void cut_oldest_locked() {
    if (cuts_.empty()) return;
    cuts_.begin()->second();
    cuts_.erase(cuts_.begin());
  }
  std::mutex mutex_;
  std::map<std::uint64_t, Cut> cuts_;  // by arrival
  std::uint64_t last_ = 0;
};

struct Server {
  Server(App a, std::string t, std::shared_ptr<HeadlessPage> p)
      : app(std::move(a)), token(std::move(t)), page(std::move(p)) {}
  App app;
  std::string token;
  std::shared_ptr<HeadlessPage> page;
  Unauthenticated unauthenticated;
};

// Keeps a connection on the unauthenticated list until it shows the token or ends.
class UnauthenticatedEntry {
 public:
  UnauthenticatedEntry(Unauthenticated& list, const std::shared_ptr<beast::tcp_stream>& stream)
      : list_(&list), id_(list.add([weak = std::weak_ptr(stream), executor = stream->get_executor()] {
          asio::post(executor, [weak] {
            boost::system::error_code ignored;
            if (auto open = weak.lock(); open && open->socket().is_open())
              open->socket().shutdown(tcp::socket::shutdown_both, ignored);
          });
        })) {}
  ~UnauthenticatedEntry() { authenticated(); }
  void authenticated() {
    if (list_) list_->remove(id_);
    list_ = nullptr;
  }

 private:
  Unauthenticated* list_;
  std::uint64_t id_;
};

bool authorised(const Server& s, const Request& req, bool cookie_allowed, bool& from_query) {
  const std::string_view target = req.target();
  const auto q = target.find('?');
  from_query = false;
  if (q != std::string_view::npos && same(value_in(target.substr(q + 1), "token", '&'), s.token)) {
    from_query = true;
    return true;
  }
  if (auto h = req.find("X-Velmora-Token"); h != req.end() && same(h->value(), s.token)) return true;
  if (auto c = req.find(http::field::cookie);
      cookie_allowed && c != req.end() && same(value_in(c->value(), kCookie, ';'), s.token))
    return true;
  return false;
}

http::response<http::string_body> reply(unsigned version, bool keep_alive, http::status status, std::string body,
                                        std::string_view type) {
  http::response<http::string_body> res{status, version};
  res.set(http::field::content_type, type);
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  res.keep_alive(keep_alive);
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

http::response<http::string_body> reply(const Request& req, http::status status, std::string body,
                                        std::string_view type) {
  return reply(req.version(), req.keep_alive(), status, std::move(body), type);
}

// Whether a failed read of a head is the sender's malformed request (answered), rather
// than a connection that ended or went quiet.
bool malformed(const boost::system::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_version).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

asio::awaitable<void> stream_events(const Server& s, beast::tcp_stream& stream) {
  auto frames = std::make_shared<Frames>(co_await asio::this_coro::executor, kListenerFrames);
  s.page->add(frames);
  beast::get_lowest_layer(stream).expires_never();
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n: ready\n\n";
  // Named, not bound: g++ 12 mis-destroys a structured binding of a co_await result.
  auto awaited_ec =
      co_await asio::async_write(stream.socket(), asio::buffer(head), asio::as_tuple(asio::use_awaitable));
  auto& ec = std::get<0>(awaited_ec);
  auto& n = std::get<1>(awaited_ec);
  std::string pending;
  while (!ec) {
    // Named, not bound: g++ 12 mis-destroys a structured binding of a co_await result.
    auto awaited_rec = co_await frames->async_receive(asio::as_tuple(asio::use_awaitable));
    auto& rec = std::get<0>(awaited_rec);
    if (rec) break;
    // Whatever else has queued goes out in the same write: a busy stream costs one
    // write per batch, so the page keeps up instead of falling behind.
    pending = std::move(std::get<1>(awaited_rec));
    bool more = true;
    while (more && pending.size() < kWriteBatchBytes)
      more = frames->try_receive([&pending](boost::system::error_code e, std::string frame) {
        if (!e) pending += frame;
      });
    std::tie(ec, n) =
        co_await asio::async_write(stream.socket(), asio::buffer(pending), asio::as_tuple(asio::use_awaitable));
  }
}

// After an answer given before the body was read: what the client still sends is read
// and dropped for a while, so that closing does not reset the answer away.
asio::awaitable<void> drop_the_rest(beast::tcp_stream& stream) {
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.expires_after(std::chrono::seconds(5));
  std::array<char, 16384> sink;
  for (;;) {
    // Named, not bound: g++ 12 mis-destroys a structured binding of a co_await result.
    auto awaited = co_await stream.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
    if (std::get<0>(awaited)) break;
  }
}

// The rest of a request whose head was read. Each step has a time-out of its own: a large
// upload takes as long as its bytes keep coming (one deadline for the whole request cut
// a 150 MB upload off after 10 s), a client that stops sending is cut off.
asio::awaitable<boost::system::error_code> read_body(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                     http::request_parser<GrowingBody>& parser) {
  while (!parser.is_done()) {
    stream.expires_after(kIdleTimeout);
    // Named, not bound: g++ 12 mis-destroys a structured binding of a co_await result.
    auto awaited = co_await http::async_read_some(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    if (std::get<0>(awaited)) co_return std::get<0>(awaited);
  }
  co_return boost::system::error_code{};
}

// Runs on the connection's own strand: the stream's time-out closes the socket from a
// handler of its own, which must never run beside the session's reads, writes and close.
asio::awaitable<void> session(std::shared_ptr<Server> s, tcp::socket socket) {
  ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
  const auto shared_stream = std::make_shared<beast::tcp_stream>(std::move(socket));
  beast::tcp_stream& stream = *shared_stream;
  UnauthenticatedEntry pending(s->unauthenticated, shared_stream);
  bool shown_token = false;
  beast::flat_buffer buffer;
  for (;;) {
    if (shown_token) stream.expires_after(kIdleTimeout);
    else stream.expires_after(kUnauthenticatedTimeout);
    // The head first: the token is checked and the size judged before any body is read
    // (the parser would refuse a long upload's head against a smaller limit, unanswered).
    http::request_parser<GrowingBody> parser;
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    // Named, not bound: g++ 12 mis-destroys a structured binding of a co_await result.
    auto awaited_head = co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    if (const auto& ec = std::get<0>(awaited_head)) {
      // A head that cannot be read (a Content-Length that is no number, a broken line) is
      // answered with the cause before the connection closes.
      if (malformed(ec)) {
        TRACE_WARN(kTarget, "refused a malformed request: {}", ec.message());
        auto res = reply(11, false, http::status::bad_request, "malformed request: " + ec.message() + "\n",
                         "text/plain; charset=utf-8");
        stream.expires_after(kUnauthenticatedTimeout);
        co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
        co_await drop_the_rest(stream);
      }
      break;
    }
    const auto& head = parser.get();
    std::string path(head.target().substr(0, head.target().find('?')));
    const bool bridge_endpoint = path.rfind("/__velmora/", 0) == 0 && path != "/__velmora/bridge.js";
    bool from_query = false;
    if (!authorised(*s, head, !bridge_endpoint, from_query)) {
      TRACE_WARN(kTarget, "refused {} {} without this run's token", std::string(head.method_string()),
                 path);
      auto res = reply(head, http::status::forbidden, "this page needs the token printed at start\n",
                       "text/plain; charset=utf-8");
      res.keep_alive(false);
      co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
      break;
    }
    if (!shown_token) {
      shown_token = true;
      pending.authenticated();
    }
    const bool upload = path == kUploadPath && head.method() == http::verb::post;
    const std::uint64_t limit = upload ? bridge::upload_limit() : kBodyLimit;
    parser.body_limit(limit);
    // The body is read in pieces of the buffer's free room: a fresh buffer has 512 bytes,
    // and every piece is a wake-up of its own (a pasted page took eight).
    buffer.reserve(kReadRoom);
    // A body over the limit is answered from the head when its length is given (the page
    // sees why at once and nothing of the body is held), or once the limit is reached.
    const auto length = parser.content_length();
    bool too_large = length && *length > limit;
    if (!too_large) {
      const auto ec = co_await read_body(stream, buffer, parser);
      too_large = ec == http::error::body_limit;
      if (ec && !too_large) {
        TRACE_WARN(kTarget, "{} {}: the request's body broke off, {}", std::string(head.method_string()), path,
                   ec.message());
        break;
      }
    }
    if (too_large) {
      auto res = upload ? reply(head, http::status::payload_too_large,
                                nlohmann::json{{"ok", false}, {"error", bridge::upload_too_large()}}.dump(),
                                "application/json")
                        : reply(head, http::status::payload_too_large, "request body too large\n",
                                "text/plain; charset=utf-8");
      res.keep_alive(false);
      stream.expires_after(kIdleTimeout);
      co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
      co_await drop_the_rest(stream);
      break;
    }
    auto req = parser.release();
    http::response<http::string_body> res;
    if (path == "/__velmora/events" && req.method() == http::verb::get) {
      co_await stream_events(*s, stream);
      break;
    } else if (path == "/__velmora/invoke") {
      if (req.method() != http::verb::post) {
        res = reply(req, http::status::method_not_allowed, "POST only\n", "text/plain; charset=utf-8");
      } else {
        auto answer = co_await bridge::handle(s->app, req.body());
        res = reply(req, http::status::ok, answer.dump(), "application/json");
      }
    } else if (upload) {
      const std::string record(req["X-Velmora-Request"]);
      const std::string type(req[http::field::content_type]);
      auto answer = co_await bridge::handle_upload(s->app, record, type, std::move(req.body()));
      res = reply(req, http::status::ok, answer.dump(), "application/json");
    } else if (req.method() == http::verb::get || req.method() == http::verb::head) {
      std::string name = path.substr(1);
      if (name.empty()) name = s->app.context().window.url;
      if (auto bytes = find_asset(name)) {
        res = reply(req, http::status::ok, std::string(*bytes), mime_type(name));
      } else {
        res = reply(req, http::status::not_found, "not found\n", "text/plain; charset=utf-8");
      }
    } else {
      res = reply(req, http::status::method_not_allowed, "not allowed\n", "text/plain; charset=utf-8");
    }
    if (from_query)
      res.set(http::field::set_cookie, fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kCookie, s->token));
    // The answer's own time: the call may have outlasted the body's last deadline.
    stream.expires_after(kIdleTimeout);
    // Named, not bound: g++ 12 mis-destroys a structured binding of a co_await result.
    auto awaited_wec = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    auto& wec = std::get<0>(awaited_wec);
    if (wec || !res.keep_alive()) break;
  }
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

asio::awaitable<void> accept_loop(std::shared_ptr<Server> s, std::shared_ptr<tcp::acceptor> acceptor) {
  for (;;) {
    // Named, not bound: g++ 12 mis-destroys a structured binding of a co_await result.
    // Each connection gets a strand of its own (see `session`).
    auto awaited_ec =
        co_await acceptor->async_accept(asio::any_io_executor(asio::make_strand(Runtime::get().executor())),
                                        asio::as_tuple(asio::use_awaitable));
    auto& ec = std::get<0>(awaited_ec);
    auto& socket = std::get<1>(awaited_ec);
    if (ec) {
      if (ec == asio::error::operation_aborted) co_return;
      // Out of descriptors: free one held by a stranger and wait a little, never spin.
      if (ec == asio::error::no_descriptors || ec.value() == ENFILE) s->unauthenticated.cut_oldest();
      asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    const auto strand = socket.get_executor();
    Runtime::get().spawn_on(strand, session(s, std::move(socket)), "page connection");
  }
}

}  // namespace

void run_headless(const App& app, const SetupStep& setup, const RunEventHandler& on_event) {
  auto server = std::make_shared<Server>(app, random_token(), std::make_shared<HeadlessPage>());
  auto acceptor = std::make_shared<tcp::acceptor>(Runtime::get().executor());
  boost::system::error_code ec;
  const tcp::endpoint loopback(asio::ip::make_address_v4("127.0.0.1"), 0);
  acceptor->open(loopback.protocol(), ec);
  if (!ec) ::fcntl(acceptor->native_handle(), F_SETFD, FD_CLOEXEC);
  if (!ec) acceptor->bind(loopback, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) lifecycle::fatal("cannot serve the page on the loopback address: " + ec.message());
  const auto port = acceptor->local_endpoint().port();
  app.attach_page(server->page);
  Runtime::get().spawn(accept_loop(server, acceptor), "page server");
  // The token goes to the terminal only, never into the log files.
  std::printf("Velmora page: http://127.0.0.1:%u/%s?token=%s\n", static_cast<unsigned>(port),
              app.context().window.url.c_str(), server->token.c_str());
  std::fflush(stdout);

  if (auto ok = setup(app); !ok) lifecycle::fatal("Failed to setup app: " + ok.error());
  TRACE_INFO(kTarget, "no display: the page is served on http://127.0.0.1:{}/", port);
  on_event(app, RunEvent::Ready);
  // Nothing closes a window here: the process ends through the shutdown.
  std::mutex idle;
  std::condition_variable never;
  std::unique_lock lock(idle);
  never.wait(lock, [] { return false; });
}

}  // namespace velmora_lib::shell
