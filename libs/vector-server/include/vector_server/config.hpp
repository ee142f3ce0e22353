#pragma once
// The server's YAML configuration file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <tl/expected.hpp>

namespace vector_server {

struct ServerConfig {
  std::string log_level = "INFO";
  std::filesystem::path storage_path = "./storage";
  std::filesystem::path snapshots_path = "./snapshots";
  std::string host = "127.0.0.1";
  std::uint16_t grpc_port = 6334;
  std::uint16_t http_port = 6333;
  std::optional<std::string> api_key;  // requests must present it when set
};

// Reads the file; the API key may also come from QDRANT__SERVICE__API_KEY, which wins.
// Relative storage paths are taken relative to the working folder.
tl::expected<ServerConfig, std::string> load_config(const std::filesystem::path& file);

}  // namespace vector_server
