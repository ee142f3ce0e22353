#include "test_support/answer_cutting_proxy.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

namespace test_support {
namespace {

// PostgreSQL's ready-for-query message: 'Z', length 5, then the transaction state.
constexpr std::string_view kReady("Z\0\0\0\x05", 5);

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

struct AnswerCuttingProxy::Impl {
  int server_port = 0;
  int listener = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::mutex mutex;
  std::string armed;  // the statement text whose answer is lost; empty when none
  std::atomic<bool> cut{false};
  std::vector<int> sockets;
  std::vector<std::thread> threads;
  std::thread acceptor;

  // Takes the armed text when `window` holds it.
  bool claims(const std::string& window) {
    std::lock_guard lock(mutex);
    if (armed.empty() || window.find(armed) == std::string::npos) return false;
    armed.clear();
    return true;
  }

  void relay(int client, int server) {
    std::string window;  // the client's latest bytes, so that a text split between reads is seen
    std::string answer;  // the server's answer being dropped
    bool cutting = false;
    char buffer[65536];
    for (;;) {
      pollfd fds[] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 || stopping) break;
      if (fds[0].revents) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0 || !send_all(server, buffer, static_cast<std::size_t>(n))) break;
        window = window.substr(window.size() > 4096 ? window.size() - 4096 : 0) + std::string(buffer, n);
        if (!cutting && claims(window)) cutting = true;
      }
      if (fds[1].revents) {
        const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        if (!cutting) {
          if (!send_all(client, buffer, static_cast<std::size_t>(n))) break;
          continue;
        }
        answer.append(buffer, static_cast<std::size_t>(n));
        if (answer.find(kReady) != std::string::npos) {
          cut = true;
          break;
        }
      }
    }
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(server, SHUT_RDWR);
  }

  void accept_loop() {
    for (;;) {
      const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0 || stopping) {
        if (client >= 0) ::close(client);
        return;
      }
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      to.sin_port = htons(static_cast<std::uint16_t>(server_port));
      if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(client);
        if (server >= 0) ::close(server);
        continue;
      }
      std::lock_guard lock(mutex);
      sockets.insert(sockets.end(), {client, server});
      threads.emplace_back([this, client, server] { relay(client, server); });
    }
  }
};

AnswerCuttingProxy::AnswerCuttingProxy(int server_port) : impl_(std::make_unique<Impl>()) {
  impl_->server_port = server_port;
  impl_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  if (impl_->listener < 0 || ::bind(impl_->listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      ::listen(impl_->listener, 64) != 0 ||
      ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&at), &size) != 0)
    throw std::runtime_error("the answer-cutting relay could not listen");
  impl_->port = ntohs(at.sin_port);
  impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

AnswerCuttingProxy::~AnswerCuttingProxy() {
  impl_->stopping = true;
  ::shutdown(impl_->listener, SHUT_RDWR);
  impl_->acceptor.join();
  std::vector<std::thread> threads;
  {
    // Sockets are shut down here but closed only once every relay has returned, so that
    // no relay acts on a descriptor the process has opened since.
    std::lock_guard lock(impl_->mutex);
    for (int fd : impl_->sockets) ::shutdown(fd, SHUT_RDWR);
    threads.swap(impl_->threads);
  }
  for (auto& t : threads) t.join();
  for (int fd : impl_->sockets) ::close(fd);
  ::close(impl_->listener);
}

int AnswerCuttingProxy::port() const { return impl_->port; }

void AnswerCuttingProxy::cut_answer_to(const std::string& text) {
  std::lock_guard lock(impl_->mutex);
  impl_->cut = false;
  impl_->armed = text;
}

bool AnswerCuttingProxy::cut() const { return impl_->cut; }

}  // namespace test_support
