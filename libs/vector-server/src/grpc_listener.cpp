#include "grpc_listener.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace vector_server {
namespace {

ListenError listen_error(int error) { return ListenError{error, std::strerror(error)}; }

void no_delay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

tl::expected<std::unique_ptr<GrpcListener>, ListenError> GrpcListener::open(const std::string& host,
                                                                            std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); rc != 0)
    return tl::unexpected(ListenError{EINVAL, ::gai_strerror(rc)});
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
  const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return tl::unexpected(listen_error(errno));
  // As the gRPC library sets its own: a connection of an earlier run lingering in
  // TIME_WAIT does not keep the port. No SO_REUSEPORT: a second server on the port of a
  // running one must fail its start, not take part of the first one's connections.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  no_delay(fd);
  if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    const int error = errno;
    ::close(fd);
    return tl::unexpected(listen_error(error));
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(fd);
    return tl::unexpected(listen_error(error));
  }
  return std::unique_ptr<GrpcListener>(new GrpcListener(fd, wake[0], wake[1]));
}

GrpcListener::~GrpcListener() {
  stop();
  for (int fd : {wake_read_, wake_write_})
    if (fd >= 0) ::close(fd);
}

void GrpcListener::serve(std::unique_ptr<grpc::experimental::ExternalConnectionAcceptor> acceptor) {
  acceptor_ = std::move(acceptor);
  thread_ = std::thread([this] { accept_loop(); });
}

void GrpcListener::stop() {
  if (thread_.joinable()) {
    const char byte = 0;
    (void)!::write(wake_write_, &byte, 1);
    thread_.join();
  }
  // A client that connects from now on is refused at once rather than left waiting in
  // the backlog of a server that no longer accepts.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void GrpcListener::accept_loop() {
  std::array<pollfd, 2> fds{{{fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}}};
  for (;;) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    for (;;) {
      const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (connection < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // Out of descriptors or memory: the connection waits in the backlog a moment
        // instead of the loop spinning on it.
        if (errno != EAGAIN && errno != EWOULDBLOCK) ::poll(nullptr, 0, 100);
        break;
      }
      no_delay(connection);
      // The server takes the descriptor over, and closes it once it is done with it.
      grpc::experimental::ExternalConnectionAcceptor::NewConnectionParameters parameters;
      parameters.listener_fd = fd_;
      parameters.fd = connection;
      acceptor_->HandleNewConnection(&parameters);
    }
  }
}

}  // namespace vector_server
