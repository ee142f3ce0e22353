#pragma once
// Scripts run inside the page of the real window, through the web engine's remote
// inspector: the program is started with WEBKIT_INSPECTOR_HTTP_SERVER pointing at a free
// loopback port, the test finds the page's inspector socket on that server's target list
// and evaluates expressions in the page over it. Every wait is bounded, so a page that
// never answers fails the test instead of hanging it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "test_support/wait.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

namespace window_test {

using Clock = std::chrono::steady_clock;

// A loopback port nobody listens on right now.
inline unsigned short free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  unsigned short port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

// The body of GET `target` on 127.0.0.1:`port`, read until the server closes; empty when
// nothing answers within two seconds.
inline std::string loopback_get(unsigned short port, const std::string& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval tv{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string raw;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
    if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) raw.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  const auto body = raw.find("\r\n\r\n");
  return body == std::string::npos ? std::string() : raw.substr(body + 4);
}

class PageInspector {
 public:
  // Waits until the inspector server on `port` lists a page showing `url`, then attaches
  // to it; false when that does not happen before `limit`.
  bool attach(unsigned short port, const std::string& url, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    std::string socket_path;
    const auto listed = [&] {
      // The list links each target to "/socket/<connection>/<target>/<kind>".
      const std::string list = loopback_get(port, "/");
      const auto shown = list.find(url);
      const auto link = shown == std::string::npos ? std::string::npos : list.find("/socket/", shown);
      if (link != std::string::npos) socket_path = list.substr(link, list.find('\'', link) - link);
      return !socket_path.empty();
    };
    if (!test_support::wait_until(listed, std::chrono::duration_cast<std::chrono::milliseconds>(limit),
                                  std::chrono::milliseconds(100)))
      return false;
    boost::system::error_code ec;
    ws_.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec) return false;
    ws_.handshake("127.0.0.1:" + std::to_string(port), socket_path, ec);
    if (ec) return false;
    ws_.text(true);
    // The page's own target is announced first thing on the socket.
    while (target_.empty()) {
      auto message = read(deadline);
      if (!message) return false;
      if (message->value("method", "") == "Target.targetCreated")
        target_ = (*message)["params"]["targetInfo"].value("targetId", "");
    }
    return true;
  }

  ~PageInspector() {
    boost::system::error_code ec;
    if (ws_.is_open()) ws_.next_layer().close(ec);
  }

  // The string the expression evaluates to in the page, waiting for it when it is a
  // promise; nullopt when it throws, rejects or does not settle before `limit`.
  std::optional<std::string> evaluate(const std::string& expression,
                                      std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = Clock::now() + limit;
    auto result = call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", false}}, deadline);
    if (result && (*result)["result"].value("className", "") == "Promise")
      result = call("Runtime.awaitPromise",
                    {{"promiseObjectId", (*result)["result"]["objectId"]}, {"returnByValue", true}}, deadline);
    if (!result || result->value("wasThrown", false) || !(*result)["result"]["value"].is_string()) return std::nullopt;
    return (*result)["result"]["value"].get<std::string>();
  }

 private:
  // One command to the page's target and its result.
  std::optional<nlohmann::json> call(const std::string& method, nlohmann::json params, Clock::time_point deadline) {
    const int id = ++next_id_;
    const nlohmann::json inner{{"id", id}, {"method", method}, {"params", std::move(params)}};
    const nlohmann::json outer{{"id", id},
                               {"method", "Target.sendMessageToTarget"},
                               {"params", {{"targetId", target_}, {"message", inner.dump()}}}};
    boost::system::error_code ec;
    ws_.write(boost::asio::buffer(outer.dump()), ec);
    if (ec) return std::nullopt;
    while (auto message = read(deadline)) {
      if (message->value("method", "") != "Target.dispatchMessageFromTarget") continue;
      const auto reply = nlohmann::json::parse((*message)["params"].value("message", ""), nullptr, false);
      if (reply.is_object() && reply.value("id", 0) == id) {
        if (!reply.contains("result")) return std::nullopt;
        return reply["result"];
      }
    }
    return std::nullopt;
  }

  // The next message on the socket; nullopt once `deadline` passes or the socket fails.
  std::optional<nlohmann::json> read(Clock::time_point deadline) {
    boost::beast::flat_buffer buffer;
    std::optional<boost::system::error_code> outcome;
    ws_.async_read(buffer, [&](boost::system::error_code ec, size_t) { outcome = ec; });
    io_.restart();
    io_.run_until(deadline);
    if (!outcome) {
      boost::system::error_code ignored;
      ws_.next_layer().cancel(ignored);
      io_.restart();
      io_.run();
      return std::nullopt;
    }
    if (*outcome) return std::nullopt;
    auto message = nlohmann::json::parse(boost::beast::buffers_to_string(buffer.data()), nullptr, false);
    if (!message.is_object()) return nlohmann::json::object();
    return message;
  }

  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_{io_};
  std::string target_;
  int next_id_ = 0;
};

}  // namespace window_test
