#pragma once
// A throwaway Redis server for tests: Debian's redis-server on a free loopback port,
// nothing saved to disk. It can be stopped and started again on the same port (a queue
// that goes down and comes back). Ended on destruction.
#include <memory>
#include <string>

namespace test_support {

class RedisServer {
 public:
  // Starts the server; throws std::runtime_error when it does not answer.
  RedisServer();
  ~RedisServer();
  RedisServer(const RedisServer&) = delete;
  RedisServer& operator=(const RedisServer&) = delete;

  int port() const;
  // "redis://127.0.0.1:<port>"
  std::string url() const;
  void stop();
  void start();
  // Runs one command through redis-cli and returns its output without the final newline.
  std::string cli(const std::string& command) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace test_support
