/*
 * Finds a running program's vector server through the qdrant config in its data folder and queries
 * the chunk collection there over gRPC. The config is read again on each call, so a port moved by
 * a restart is picked up.
 */
#include "program_vectors.hpp"

#include <yaml-cpp/yaml.h>

#include "program_runner.hpp"
#include "vector_db/qdrant.hpp"

namespace program_test {
namespace {

// A missing or malformed config throws from YAML here instead of becoming an error Result, so
// callers' nullopt or "" covers only client failures.
vector_db::Result<vector_db::QdrantVectorDB> vector_client(const Home& home) {
  return vector_db::QdrantVectorDB::create("http://" + vector_grpc_address(home),
                                           read_file(home.data() / "vector_server_key"));
}

}  // namespace

std::uint16_t vector_http_port(const Home& home) {
  return YAML::LoadFile((home.data() / "qdrant" / "config.yaml").string())["service"]["http_port"].as<std::uint16_t>();
}

std::string vector_grpc_address(const Home& home) {
  return "127.0.0.1:" +
         std::to_string(
             YAML::LoadFile((home.data() / "qdrant" / "config.yaml").string())["service"]["grpc_port"].as<int>());
}

std::optional<std::uint64_t> vector_points(const Home& home, const std::string& key, std::int64_t value) {
  auto client = vector_client(home);
  if (!client) return std::nullopt;
  auto exists = client->collection_exists("velmora_chunks");
  if (!exists) return std::nullopt;
  // A server that answers without the collection gives 0, distinct from nullopt.
  if (!*exists) return 0;
  auto filter = vector_db::integer_should_filter(key, {value});
  auto count = client->count("velmora_chunks", &filter);
  return count ? std::optional<std::uint64_t>(*count) : std::nullopt;
}

std::string collection_sparse_model(const Home& home) {
  auto client = vector_client(home);
  if (!client) return "";
  auto info = client->get_collection_info("velmora_chunks");
  // The key is tested first because at() below requires it to be present.
  if (!info || !info->config().metadata().count(vector_db::kSparseModelKey)) return "";
  return info->config().metadata().at(vector_db::kSparseModelKey).string_value();
}

}  // namespace program_test
