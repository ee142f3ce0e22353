#pragma once
// The running server: gRPC services and the plain HTTP routes over one store.
#include <memory>

#include <tl/expected.hpp>

#include "vector_server/config.hpp"
#include "vector_server/store.hpp"

namespace vector_server {

class Server {
 public:
  static tl::expected<std::unique_ptr<Server>, std::string> start(const ServerConfig& config);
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
