#pragma once
// The few plain HTTP routes beside the gRPC API: health probes and dropping a
// collection.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "listen_error.hpp"
#include "vector_server/store.hpp"

namespace vector_server {

struct HttpAnswer {
  unsigned status = 200;
  std::string content_type = "application/json";
  std::string body;
};

// `method` and `target` as they arrive; `api_key` is what the request presented.
HttpAnswer route_http(Store& store, const std::optional<std::string>& required_key, const std::string& method,
                      const std::string& target, const std::optional<std::string>& api_key);

class HttpServer {
 public:
  HttpServer(Store& store, std::optional<std::string> api_key);
  ~HttpServer();
  // Binds 127.0.0.1:port and serves on a thread of its own until stop().
  tl::expected<void, ListenError> start(std::uint16_t port);
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vector_server
