#include "velmora_lib/utils/constants.hpp"

#include "velmora_utils/port.hpp"

namespace velmora_lib::utils::constants {
namespace {

std::uint16_t probe(std::uint16_t preferred, std::uint16_t fallback) {
  return velmora_utils::port::find_available_port(preferred).value_or(fallback);
}

}  // namespace

// Function-local statics give each port its one-time guard: concurrent first readers
// wait for one probe and all see the same number.
std::uint16_t EMBEDDING_PORT() {
  static const auto p = probe(50100, 50105);
  return p;
}
std::uint16_t RERANKER_PORT() {
  static const auto p = probe(50200, 50205);
  return p;
}
std::uint16_t ARDOMODEL_PORT() {
  static const auto p = probe(50300, 50305);
  return p;
}
std::uint16_t QDRANT_PORT() {
  static const auto p = probe(30000, 30002);
  return p;
}
std::uint16_t QDRANT_HTTP_PORT() {
  static const auto p = probe(20500, 20502);
  return p;
}
std::uint16_t POSTGRES_PORT() {
  static const auto p = probe(40000, 40002);
  return p;
}

void OnceText::set(std::string value) {
  std::lock_guard lock(mutex_);
  if (!value_) value_ = std::move(value);
}

std::optional<std::string> OnceText::get() const {
  std::lock_guard lock(mutex_);
  return value_;
}

OnceText& ARDOMODEL_ONLINE_URL() {
  static OnceText cell;
  return cell;
}
OnceText& EMBEDDING_ONLINE_URL() {
  static OnceText cell;
  return cell;
}
OnceText& RERANKER_ONLINE_URL() {
  static OnceText cell;
  return cell;
}

}  // namespace velmora_lib::utils::constants
