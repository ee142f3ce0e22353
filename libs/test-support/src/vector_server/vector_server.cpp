#include "test_support/vector_server.hpp"

#include <unistd.h>

#include <atomic>
#include <random>
#include <stdexcept>

#include "vector_server/server_process.hpp"

namespace test_support {

VectorServer::VectorServer(std::optional<std::string> api_key) : dir_("vector"), api_key_(std::move(api_key)) {
  start();
}

VectorServer::~VectorServer() = default;

VectorServer& VectorServer::shared() {
  static VectorServer server;
  return server;
}

void VectorServer::start() {
  vector_server::ServerProcess::Options options{vector_server::default_server_binary(), dir_.path(), api_key_,
                                                std::chrono::seconds(60)};
  const bool again = process_ != nullptr;
  if (again) {
    options.grpc_port = process_->grpc_port();
    options.http_port = process_->http_port();
  }
  process_.reset();
  // Ports found free can be taken by another test before the server binds them, and the
  // server then ends during its start: a first start tries other free ports. A start
  // again keeps its ports, which its clients name.
  constexpr int kFirstStartTries = 5;
  for (int tries = 1;; ++tries) {
    auto started = vector_server::ServerProcess::start(options);
    if (started) {
      process_ = std::move(*started);
      return;
    }
    if (again || tries == kFirstStartTries)
      throw std::runtime_error("vector server did not start: " + started.error());
  }
}

void VectorServer::kill_hard() {
  if (process_) process_->kill_hard();
}

std::string VectorServer::url() const { return process_->grpc_url(); }
std::uint16_t VectorServer::http_port() const { return process_->http_port(); }

vector_db::QdrantVectorDB VectorServer::client() const {
  auto c = vector_db::QdrantVectorDB::create(url(), api_key_.value_or(""));
  if (!c) throw std::runtime_error(c.error().text());
  return *c;
}

std::string unique_collection(const std::string& tag) {
  static std::atomic<int> n{0};
  static const unsigned salt = std::random_device{}() % 100000;
  return "test_" + tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(salt) + "_" + std::to_string(++n);
}

}  // namespace test_support
