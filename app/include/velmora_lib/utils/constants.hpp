#pragma once
// Local ports of the servers the program starts, decided once per process at first use
// (and moved when a server found its port taken under it and started on another), and
// the online model endpoints remembered at start-up.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace velmora_lib::utils::constants {

// A port decided at its first read: the first free one from the preferred port upward,
// else the fallback.
class LocalPort {
 public:
  LocalPort(std::uint16_t preferred, std::uint16_t fallback);
  std::uint16_t get() const { return port_.load(); }
  // Names `to` from now on if it named `from`: its server found `from` taken by another
  // program and started on `to`. Any other port stays.
  void follow(std::uint16_t from, std::uint16_t to);

 private:
  std::atomic<std::uint16_t> port_;
};

LocalPort& embedding_port();
LocalPort& reranker_port();
LocalPort& ardomodel_port();
LocalPort& qdrant_port();
LocalPort& qdrant_http_port();
LocalPort& postgres_port();

inline std::uint16_t EMBEDDING_PORT() { return embedding_port().get(); }
inline std::uint16_t RERANKER_PORT() { return reranker_port().get(); }
inline std::uint16_t ARDOMODEL_PORT() { return ardomodel_port().get(); }
inline std::uint16_t QDRANT_PORT() { return qdrant_port().get(); }
inline std::uint16_t QDRANT_HTTP_PORT() { return qdrant_http_port().get(); }
inline std::uint16_t POSTGRES_PORT() { return postgres_port().get(); }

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
