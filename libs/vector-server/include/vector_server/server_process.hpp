#pragma once
// Runs the vector server program as a child process on free loopback ports with its
// own storage folder; used by the tests and the benchmark.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

namespace vector_server {

class ServerProcess {
 public:
  struct Options {
    std::filesystem::path binary;
    std::filesystem::path dir;  // holds config.yaml, storage/ and server.log
    std::optional<std::string> api_key;
    std::chrono::seconds ready_timeout{60};
    // Ports to listen on; 0 picks a free one. A restart on the same ports lets clients
    // made for the first run reach the second.
    std::uint16_t grpc_port = 0;
    std::uint16_t http_port = 0;
  };

  static tl::expected<std::unique_ptr<ServerProcess>, std::string> start(const Options& options);
  ~ServerProcess();

  // Ends the process at once, as a crash would.
  void kill_hard();
  // SIGTERM, then SIGKILL after a grace period.
  void stop();

  std::string grpc_url() const { return "http://127.0.0.1:" + std::to_string(grpc_port_); }
  std::uint16_t grpc_port() const { return grpc_port_; }
  std::uint16_t http_port() const { return http_port_; }
  pid_t pid() const { return pid_; }

 private:
  ServerProcess() = default;
  pid_t pid_ = -1;
  std::uint16_t grpc_port_ = 0;
  std::uint16_t http_port_ = 0;
};

// The server program built beside this one, from VELMORA_BUILD_DIR when set.
std::filesystem::path default_server_binary();

}  // namespace vector_server
