#pragma once
// The running server: gRPC services and the plain HTTP routes over one store.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "vector_server/config.hpp"
#include "vector_server/store.hpp"

namespace vector_server {

// Why the server did not start; `port_taken`: the port its own bind found held by
// another program (the program that started it moves that port and starts it again).
struct StartError {
  std::string message;
  std::optional<std::uint16_t> port_taken;
};

class Server {
 public:
  static tl::expected<std::unique_ptr<Server>, StartError> start(const ServerConfig& config);
  ~Server();
  void wait();
  void shutdown();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Constant-time comparison of a presented key with the configured one.
bool key_matches(const std::string& presented, const std::string& expected);

}  // namespace vector_server
