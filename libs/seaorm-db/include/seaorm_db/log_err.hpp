#pragma once
// Every database result passes through log_err on its way to the caller: an error is
// logged once ("error: " + its display text) and handed back unchanged. A server away for
// now (restarting, stopped, no connection in time) only traces: its text tells whoever
// passes it on that a repeat may pass, and that one says it once, with what it was doing
// (a refused request's answer names the request); a line per statement would be many.
#include <string>
#include <type_traits>
#include <utility>

#include <tl/expected.hpp>

namespace seaorm_db {

namespace detail {
void log_error_text(const std::string& text, bool away);
bool error_logging_enabled();
template <class E>
std::string error_text(const E& e) {
  if constexpr (requires { e.display(); }) return e.display();
  else return std::string(e);
}
}  // namespace detail

template <class T, class E>
tl::expected<T, E> log_err(tl::expected<T, E> result) {
  if (!result && detail::error_logging_enabled()) {
    bool away = false;
    if constexpr (requires { result.error().away(); }) away = result.error().away();
    detail::log_error_text(detail::error_text(result.error()), away);
  }
  return result;
}

}  // namespace seaorm_db
