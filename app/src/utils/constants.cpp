/*
 * Keeps the program's local ports and the endpoints of its online models as process-wide values.
 * Each port is chosen on the first call of its accessor and can later be moved by follow(); each
 * endpoint text is empty until set() fills it.
 */
#include "velmora_lib/utils/constants.hpp"

#include "velmora_utils/port.hpp"

namespace velmora_lib::utils::constants {

LocalPort::LocalPort(std::uint16_t preferred, std::uint16_t fallback)
    : port_(velmora_utils::port::find_available_port(preferred).value_or(fallback)) {}

// Moves the port only if it still holds `from`: after 40000 became 40001, a second follow(40000,
// 40002) changes nothing.
void LocalPort::follow(std::uint16_t from, std::uint16_t to) {
  auto expected = from;
  port_.compare_exchange_strong(expected, to);
}

// Function-local statics give each port its one-time guard: concurrent first readers
// wait for one probe and all see the same number.
LocalPort& embedding_port() {
  static LocalPort p(50100, 50105);
  return p;
}
LocalPort& reranker_port() {
  static LocalPort p(50200, 50205);
  return p;
}
LocalPort& ardomodel_port() {
  static LocalPort p(50300, 50305);
  return p;
}
LocalPort& qdrant_port() {
  static LocalPort p(30000, 30002);
  return p;
}
LocalPort& qdrant_http_port() {
  static LocalPort p(20500, 20502);
  return p;
}
LocalPort& postgres_port() {
  static LocalPort p(40000, 40002);
  return p;
}

// The first value stays and later ones are dropped, so the configured endpoint survives a repeated
// call.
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
