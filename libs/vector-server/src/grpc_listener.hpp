#pragma once
// The gRPC port's listening socket, bound by the server itself so that a failed bind says
// why (the gRPC library keeps that to itself), with the loop that hands each accepted
// connection to the gRPC server.
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include <grpcpp/server_builder.h>
#include <tl/expected.hpp>

#include "listen_error.hpp"

namespace vector_server {

class GrpcListener {
 public:
  // Binds and listens on `host:port`; connections wait in the backlog until serve().
  static tl::expected<std::unique_ptr<GrpcListener>, ListenError> open(const std::string& host, std::uint16_t port);
  ~GrpcListener();
  GrpcListener(const GrpcListener&) = delete;
  GrpcListener& operator=(const GrpcListener&) = delete;

  // Hands every connection from now on to `acceptor` (of a started server), on a thread
  // of its own, until stop().
  void serve(std::unique_ptr<grpc::experimental::ExternalConnectionAcceptor> acceptor);
  // Stops accepting and closes the socket; connections already handed over stay the
  // server's.
  void stop();

 private:
  GrpcListener(int fd, int wake_read, int wake_write) : fd_(fd), wake_read_(wake_read), wake_write_(wake_write) {}
  void accept_loop();

  int fd_ = -1;
  int wake_read_ = -1, wake_write_ = -1;  // a byte here ends the loop
  std::unique_ptr<grpc::experimental::ExternalConnectionAcceptor> acceptor_;
  std::thread thread_;
};

}  // namespace vector_server
