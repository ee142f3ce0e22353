/*
 * Gives tests a vector server to talk to and names that don't collide on it. A test that must set
 * an API key, kill or restart its server holds an OwnServer; the others call SharedServer::get(),
 * which picks the server on first use, and take clients from it. Failures to start or connect are
 * thrown as runtime_error.
 */
#pragma once
// The vector server for a test binary: our own program on free ports with a fresh
// storage folder, or the server named by QDRANT_URL when that is set.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "vector_db/qdrant.hpp"
#include "vector_server/server_process.hpp"

namespace vector_db::testing {

inline std::filesystem::path fresh_dir(const std::string& tag) {
  std::random_device rd;
  auto dir = std::filesystem::temp_directory_path() /
             ("velmora-vector-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  return dir;
}

inline bool external_server() {
  const char* url = std::getenv("QDRANT_URL");
  // A variable set to an empty value counts as unset.
  return url && *url;
}

class OwnServer {
 public:
  explicit OwnServer(const std::string& tag, std::optional<std::string> api_key = std::nullopt)
      : dir_(fresh_dir(tag)), api_key_(std::move(api_key)) {
    start();
  }
  // The process goes before its folder; the error_code overload keeps a failed removal from
  // throwing out of the destructor.
  ~OwnServer() {
    process_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Also restarts after kill_hard(): folder and key are reused, so the new process finds the
  // stored data. Ask for url() and http_port() again afterwards, as they read the current process.
  void start() {
    auto p = vector_server::ServerProcess::start(
        {vector_server::default_server_binary(), dir_, api_key_, std::chrono::seconds(60)});
    if (!p) throw std::runtime_error(p.error());
    process_ = std::move(*p);
  }
  void kill_hard() { process_->kill_hard(); }
  std::string url() const { return process_->grpc_url(); }
  std::uint16_t http_port() const { return process_->http_port(); }

 private:
  std::filesystem::path dir_;
  std::optional<std::string> api_key_;
  std::unique_ptr<vector_server::ServerProcess> process_;
};

// One server per test binary, shared by the tests that need nothing special.
class SharedServer {
 public:
  static SharedServer& get() {
    static SharedServer s;
    return s;
  }
  QdrantVectorDB client() const {
    auto c = QdrantVectorDB::create(url_, key_);
    if (!c) throw std::runtime_error(c.error().text());
    return *c;
  }

 private:
  SharedServer() {
    if (external_server()) {
      url_ = std::getenv("QDRANT_URL");
      if (const char* k = std::getenv("QDRANT_API_KEY")) key_ = k;
    } else {
      own_ = std::make_unique<OwnServer>("shared");
      url_ = own_->url();
    }
  }
  std::unique_ptr<OwnServer> own_;
  std::string url_;
  std::string key_;
};

// The counter separates names within one process, pid and random number those of different runs:
// tag "a" may give test_a_412_1_90210, then test_a_412_2_7.
inline std::string unique_collection(const std::string& tag) {
  static int n = 0;
  std::random_device rd;
  return "test_" + tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(++n) + "_" + std::to_string(rd() % 100000);
}

}  // namespace vector_db::testing
