/*
 * Builds the server's configuration from defaults, then a YAML file, then an environment variable
 * for the API key, and pins the listening address last. A key missing from the file keeps its
 * default, while an unreadable file or a value of the wrong type yields an error text.
 */
#include "vector_server/config.hpp"

#include <cstdlib>

#include <spdlog/spdlog.h>
#include <yaml-cpp/yaml.h>

namespace vector_server {

namespace {
bool is_loopback(const std::string& host) { return host == "127.0.0.1" || host == "localhost" || host == "::1"; }
}  // namespace

tl::expected<ServerConfig, std::string> load_config(const std::filesystem::path& file) {
  ServerConfig cfg;
  try {
    YAML::Node root = YAML::LoadFile(file.string());
    if (root["log_level"]) cfg.log_level = root["log_level"].as<std::string>();
    if (auto storage = root["storage"]) {
      if (storage["storage_path"]) cfg.storage_path = storage["storage_path"].as<std::string>();
      if (storage["snapshots_path"]) cfg.snapshots_path = storage["snapshots_path"].as<std::string>();
    }
    if (auto service = root["service"]) {
      if (service["grpc_port"]) cfg.grpc_port = service["grpc_port"].as<std::uint16_t>();
      if (service["http_port"]) cfg.http_port = service["http_port"].as<std::uint16_t>();
      if (service["host"]) cfg.host = service["host"].as<std::string>();
      // A bare `api_key:` is null in YAML and must not reach the conversion to a string.
      if (service["api_key"] && !service["api_key"].IsNull()) cfg.api_key = service["api_key"].as<std::string>();
    }
  } catch (const YAML::Exception& e) {
    return tl::unexpected(std::string("cannot read configuration ") + file.string() + ": " + e.what());
  }
  // The environment wins over the file, but a variable set to nothing does not count.
  if (const char* key = std::getenv("QDRANT__SERVICE__API_KEY"); key && *key) cfg.api_key = key;
  // From here on the key is either absent or non-empty.
  if (cfg.api_key && cfg.api_key->empty()) cfg.api_key.reset();
  // The server holds the user's data and answers without transport security: it
  // only ever listens on the loopback address.
  if (!is_loopback(cfg.host)) {
    spdlog::warn("configured host {} ignored; listening on 127.0.0.1 only", cfg.host);
  }
  cfg.host = "127.0.0.1";
  return cfg;
}

}  // namespace vector_server
