#pragma once
// The page's channel messages of a running program, read the way the loopback page reads
// them: one event stream with one frame {"channel": ..., "payload": ...} per message.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support/wait.hpp"

namespace program_test {

// Listens from construction to destruction; `on` reads what has arrived so far.
class ChannelListener {
 public:
  explicit ChannelListener(const std::string& page_url) {
    const std::string rest = page_url.substr(std::string("http://").size());
    const std::string host_port = rest.substr(0, rest.find('/'));
    const int port = std::stoi(host_port.substr(host_port.find(':') + 1));
    const std::string token = page_url.substr(page_url.find("token=") + 6);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    timeval tv{0, 200000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const std::string req = "GET /__velmora/events?token=" + token + " HTTP/1.1\r\nHost: " + host_port + "\r\n\r\n";
    (void)!::write(fd_, req.data(), req.size());
    reader_ = std::thread([this] {
      // Large reads keep up with a fast stream, which the program cuts off when it lags.
      std::vector<char> buf(1 << 16);
      while (!stop_) {
        const ssize_t n = ::read(fd_, buf.data(), buf.size());
        if (n == 0) break;
        if (n < 0) continue;
        std::lock_guard l(mutex_);
        raw_.append(buf.data(), static_cast<size_t>(n));
      }
    });
    // The stream's head says the listener is attached.
    test_support::wait_until([&] { return text().find(": ready") != std::string::npos; }, std::chrono::seconds(30));
  }
  ~ChannelListener() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    ::close(fd_);
  }
  std::vector<nlohmann::json> on(const std::string& channel) const {
    std::vector<nlohmann::json> out;
    const std::string all = text();
    for (size_t at = all.find("data: "); at != std::string::npos; at = all.find("data: ", at + 1)) {
      const auto end = all.find("\n\n", at);
      if (end == std::string::npos) break;
      const nlohmann::json message = nlohmann::json::parse(all.substr(at + 6, end - at - 6), nullptr, false);
      if (message.is_object() && message.value("channel", "") == channel) out.push_back(message["payload"]);
    }
    return out;
  }
  // Whether a message of `channel` has come, without reading the messages: a listener
  // polled while a long stream arrives would spend more time reading than waiting.
  bool heard(const std::string& channel) const {
    const std::string marker = "{\"channel\":" + nlohmann::json(channel).dump() + ",";
    std::lock_guard l(mutex_);
    return raw_.find(marker) != std::string::npos;
  }
  // The messages of a channel whose payloads are bytes (a relayed stream), as texts.
  std::vector<std::string> texts(const std::string& channel) const {
    std::vector<std::string> out;
    for (const auto& message : on(channel)) {
      std::string text;
      for (const auto& byte : message) text += static_cast<char>(byte.get<int>());
      out.push_back(std::move(text));
    }
    return out;
  }

 private:
  std::string text() const {
    std::lock_guard l(mutex_);
    return raw_;
  }
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::string raw_;
  std::thread reader_;
};

}  // namespace program_test
