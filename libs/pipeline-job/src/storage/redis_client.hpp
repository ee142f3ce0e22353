#pragma once
// A small Redis client over hiredis: addresses of the form redis://[:password@]host[:port][/db],
// connections opened with a 10 s connect and 30 s command time-out, and a shared set
// of them that drops a connection after an I/O error and opens a new one on demand.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

struct redisContext;

namespace pipeline_job::storage::redis {

struct Address {
  std::string host;
  int port = 6379;
  std::optional<std::string> password;
  int db = 0;
  static tl::expected<Address, std::string> parse(const std::string& url);
};

struct Reply {
  enum class Type { Nil, Status, Error, Integer, String, Array } type = Type::Nil;
  long long integer = 0;
  std::string text;
  std::vector<Reply> elements;
};

class Connection {
 public:
  static tl::expected<std::unique_ptr<Connection>, std::string> open(const Address& address);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // A server error reply is an error too; `broken()` tells whether the connection is lost.
  tl::expected<Reply, std::string> command(const std::vector<std::string>& args);
  bool broken() const;
  int fd() const;
  // A reply already received, or one read from the socket when data is waiting.
  tl::expected<std::optional<Reply>, std::string> read_pending(std::chrono::milliseconds wait);

 private:
  explicit Connection(redisContext* c) : c_(c) {}
  // Takes a reply that arrives within a short look-out (`raw` stays null when none
  // came); false when the connection is lost.
  bool look_for_reply(void*& raw);
  redisContext* c_;
};

class ConnectionSet {
 public:
  explicit ConnectionSet(Address address) : address_(std::move(address)) {}
  tl::expected<Reply, std::string> command(const std::vector<std::string>& args);
  const Address& address() const { return address_; }

 private:
  Address address_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

}  // namespace pipeline_job::storage::redis
