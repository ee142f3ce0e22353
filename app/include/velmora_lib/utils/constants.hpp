#pragma once
// Local ports of the servers the program starts, decided once per process at first use,
// and the online model endpoints remembered at start-up.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace velmora_lib::utils::constants {

std::uint16_t EMBEDDING_PORT();
std::uint16_t RERANKER_PORT();
std::uint16_t ARDOMODEL_PORT();
std::uint16_t QDRANT_PORT();
std::uint16_t QDRANT_HTTP_PORT();
std::uint16_t POSTGRES_PORT();

// A text cell set at most once per process; later offers are discarded.
class OnceText {
 public:
  void set(std::string value);
  std::optional<std::string> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> value_;
};

OnceText& ARDOMODEL_ONLINE_URL();
OnceText& EMBEDDING_ONLINE_URL();
OnceText& RERANKER_ONLINE_URL();

}  // namespace velmora_lib::utils::constants
