#pragma once
// The real vector server program for tests: started on free loopback ports with a fresh
// storage folder, ended and removed on destruction. Link target test_support_vector_server.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "test_support/temp_dir.hpp"
#include "vector_db/qdrant.hpp"

namespace vector_server {
class ServerProcess;
}

namespace test_support {

class VectorServer {
 public:
  // Starts at once; throws std::runtime_error (with the server's complaint) when it cannot.
  explicit VectorServer(std::optional<std::string> api_key = std::nullopt);
  ~VectorServer();
  VectorServer(const VectorServer&) = delete;
  VectorServer& operator=(const VectorServer&) = delete;

  // One server per test binary for tests that need nothing special; ended at exit.
  static VectorServer& shared();

  // Starts the program again on the same storage folder and ports (after kill_hard()).
  void start();
  // Ends the program at once, as a crash or the out-of-memory killer would.
  void kill_hard();

  std::string url() const;  // gRPC, "http://127.0.0.1:<port>"
  std::uint16_t http_port() const;
  const std::optional<std::string>& api_key() const { return api_key_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // A client with this server's key (none when it has none).
  vector_db::QdrantVectorDB client() const;

 private:
  TempDir dir_;
  std::optional<std::string> api_key_;
  std::unique_ptr<vector_server::ServerProcess> process_;
};

// A collection name no other test (or test binary) uses.
std::string unique_collection(const std::string& tag);

}  // namespace test_support
