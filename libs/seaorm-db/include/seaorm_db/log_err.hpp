#pragma once
// Every database result passes through log_err on its way to the caller: an error is
// logged once at ERROR ("error: " + its display text) and handed back unchanged.
#include <string>
#include <type_traits>
#include <utility>

#include <tl/expected.hpp>

namespace seaorm_db {

namespace detail {
void log_error_text(const std::string& text);
bool error_logging_enabled();
template <class E>
std::string error_text(const E& e) {
  if constexpr (requires { e.display(); }) return e.display();
  else return std::string(e);
}
}  // namespace detail

template <class T, class E>
tl::expected<T, E> log_err(tl::expected<T, E> result) {
  if (!result && detail::error_logging_enabled()) detail::log_error_text(detail::error_text(result.error()));
  return result;
}

}  // namespace seaorm_db
