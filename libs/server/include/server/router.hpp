#pragma once
// The in-process router: path patterns with parameters ("/doc/{id}") and a trailing
// catch-all ("/static/{*path}"), nested groups, and layers that wrap every route added
// before them as well as the answers for unmatched paths (404) and methods (405).
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/http.hpp"

namespace server {

class Router {
 public:
  Router();
  Router(const Router&);
  Router& operator=(const Router&);
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;
  ~Router();

  // Registers `handler` for each method on `pattern`. A method registered twice on the
  // same pattern keeps the later handler. A GET route also answers HEAD (without body)
  // unless HEAD has its own handler.
  Router& route(std::string_view pattern, std::initializer_list<http::verb> methods, Handler handler);
  Router& route(std::string_view pattern, const std::vector<http::verb>& methods, Handler handler);
  // Adds every route of `group` below `prefix` (a group route "/" becomes the prefix itself).
  Router& nest(std::string_view prefix, const Router& group);
  // Adds every route of `other` at the same paths.
  Router& merge(const Router& other);
  // Wraps every route added so far, and the 404/405 answers, in `layer`.
  Router& layer(const Middleware& layer);
  // The state every handler sees through RequestContext::state.
  Router& with_state(std::shared_ptr<const AppState> state);

  // Runs one request through the layers and its route.
  asio::awaitable<Response> call(Request request) const;

  // The registered patterns, for diagnostics and tests.
  std::vector<std::string> patterns() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Runs `router.call` to completion on a private executor. For tests, benchmarks and
// callers outside any coroutine.
Response call_blocking(const Router& router, Request request);

// Builds a request with a whole body; header pairs are added in order.
Request make_request(http::verb method, std::string_view target,
                     std::initializer_list<std::pair<std::string_view, std::string_view>> headers = {},
                     std::string body = {});

}  // namespace server
