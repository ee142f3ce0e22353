#include "server/router.hpp"

#include <map>
#include <optional>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "tracing/tracing.hpp"

namespace server {
namespace {

// Methods of a route, for the "allow" header of a 405 answer.
struct AllowedMethods {
  std::string text;
};

struct Segment {
  enum Kind { Literal, Param, CatchAll } kind = Literal;
  std::string text;  // literal text or parameter name
};

std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  if (path.empty() || path.front() != '/') path = "/";
  path.remove_prefix(1);
  while (true) {
    auto slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

std::vector<Segment> parse_pattern(std::string_view pattern) {
  std::vector<Segment> out;
  auto parts = split_path(pattern);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto p = parts[i];
    if (p.size() >= 2 && p.front() == '{' && p.back() == '}') {
      auto name = p.substr(1, p.size() - 2);
      if (!name.empty() && name.front() == '*') {
        if (i + 1 != parts.size()) throw std::invalid_argument("catch-all must end the pattern");
        out.push_back({Segment::CatchAll, std::string(name.substr(1))});
      } else {
        out.push_back({Segment::Param, std::string(name)});
      }
    } else {
      out.push_back({Segment::Literal, std::string(p)});
    }
  }
  return out;
}

Handler default_not_found() {
  return [](RequestContext&) -> asio::awaitable<Response> { co_return empty_response(http::status::not_found); };
}

Handler default_not_allowed() {
  return [](RequestContext& ctx) -> asio::awaitable<Response> {
    Response r = empty_response(http::status::method_not_allowed);
    if (auto* allow = ctx.extensions.get<AllowedMethods>()) r.message.set(http::field::allow, allow->text);
    co_return r;
  };
}

Handler wrap(const Middleware& layer, Handler inner) {
  return [layer, inner = std::move(inner)](RequestContext& ctx) { return layer(ctx, inner); };
}

}  // namespace

struct Router::Impl {
  struct RouteEntry {
    std::string pattern;
    std::vector<Segment> segments;
    std::vector<std::pair<http::verb, Handler>> methods;
    Handler not_allowed = default_not_allowed();
    std::string allow_text;

    const Handler* find(http::verb v) const {
      for (const auto& [m, h] : methods) {
        if (m == v) return &h;
      }
      return nullptr;
    }
    void refresh_allow() {
      allow_text.clear();
      for (const auto& [m, h] : methods) {
        if (!allow_text.empty()) allow_text += ',';
        auto s = http::to_string(m);
        allow_text.append(s.data(), s.size());
      }
      if (find(http::verb::get) && !find(http::verb::head)) allow_text += ",HEAD";
    }
  };

  struct Node {
    std::map<std::string, std::unique_ptr<Node>, std::less<>> literals;
    std::unique_ptr<Node> param;
    int route = -1;
    int catch_all = -1;
  };

  std::vector<RouteEntry> routes;
  Handler fallback = default_not_found();
  std::shared_ptr<const AppState> state;
  Node root;

  void reindex() {
    root = Node{};
    for (std::size_t i = 0; i < routes.size(); ++i) {
      Node* node = &root;
      for (const auto& seg : routes[i].segments) {
        if (seg.kind == Segment::Literal) {
          auto& child = node->literals[seg.text];
          if (!child) child = std::make_unique<Node>();
          node = child.get();
        } else if (seg.kind == Segment::Param) {
          if (!node->param) node->param = std::make_unique<Node>();
          node = node->param.get();
        } else {
          node->catch_all = static_cast<int>(i);
          node = nullptr;
          break;
        }
      }
      if (node) node->route = static_cast<int>(i);
    }
  }

  RouteEntry& entry_for(std::string_view pattern) {
    for (auto& r : routes) {
      if (r.pattern == pattern) return r;
    }
    RouteEntry e;
    e.pattern = std::string(pattern);
    e.segments = parse_pattern(pattern);
    routes.push_back(std::move(e));
    return routes.back();
  }

  void add(std::string_view pattern, http::verb method, Handler handler) {
    auto& e = entry_for(pattern);
    bool replaced = false;
    for (auto& [m, h] : e.methods) {
      if (m == method) {
        h = handler;
        replaced = true;
      }
    }
    if (!replaced) e.methods.emplace_back(method, std::move(handler));
    e.refresh_allow();
  }

  // Literal children win over a parameter, which wins over a catch-all.
  int match(const Node& node, const std::vector<std::string_view>& parts, std::size_t i,
            std::vector<std::string_view>& values) const {
    if (i == parts.size()) return node.route;
    auto lit = node.literals.find(parts[i]);
    if (lit != node.literals.end()) {
      int r = match(*lit->second, parts, i + 1, values);
      if (r >= 0) return r;
    }
    if (node.param && !parts[i].empty()) {  // a parameter never matches an empty segment
      values.push_back(parts[i]);
      int r = match(*node.param, parts, i + 1, values);
      if (r >= 0) return r;
      values.pop_back();
    }
    if (node.catch_all >= 0) {
      // The rest of the path, slashes included.
      const char* begin = parts[i].data();
      const char* end = parts.back().data() + parts.back().size();
      values.emplace_back(begin, static_cast<std::size_t>(end - begin));
      return node.catch_all;
    }
    return -1;
  }
};

Router::Router() : impl_(std::make_unique<Impl>()) {}
Router::Router(const Router& other) : impl_(std::make_unique<Impl>()) {
  impl_->routes = other.impl_->routes;
  impl_->fallback = other.impl_->fallback;
  impl_->state = other.impl_->state;
  impl_->reindex();
}
Router& Router::operator=(const Router& other) {
  if (this != &other) *this = Router(other);
  return *this;
}
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;
Router::~Router() = default;

Router& Router::route(std::string_view pattern, std::initializer_list<http::verb> methods, Handler handler) {
  return route(pattern, std::vector<http::verb>(methods), std::move(handler));
}

Router& Router::route(std::string_view pattern, const std::vector<http::verb>& methods, Handler handler) {
  for (auto m : methods) impl_->add(pattern, m, handler);
  impl_->reindex();
  return *this;
}

Router& Router::nest(std::string_view prefix, const Router& group) {
  for (const auto& r : group.impl_->routes) {
    std::string full(prefix);
    if (r.pattern != "/") full += r.pattern;
    for (const auto& [m, h] : r.methods) impl_->add(full, m, h);
  }
  impl_->reindex();
  return *this;
}

Router& Router::merge(const Router& other) {
  for (const auto& r : other.impl_->routes) {
    for (const auto& [m, h] : r.methods) impl_->add(r.pattern, m, h);
  }
  impl_->reindex();
  return *this;
}

Router& Router::layer(const Middleware& layer) {
  for (auto& r : impl_->routes) {
    for (auto& [m, h] : r.methods) h = wrap(layer, std::move(h));
    r.not_allowed = wrap(layer, std::move(r.not_allowed));
  }
  impl_->fallback = wrap(layer, std::move(impl_->fallback));
  return *this;
}

Router& Router::with_state(std::shared_ptr<const AppState> state) {
  impl_->state = std::move(state);
  return *this;
}

std::vector<std::string> Router::patterns() const {
  std::vector<std::string> out;
  for (const auto& r : impl_->routes) out.push_back(r.pattern);
  return out;
}

asio::awaitable<Response> Router::call(Request request) const {
  RequestContext ctx;
  ctx.request = std::move(request);
  ctx.state = impl_->state.get();
  const bool head = ctx.request.method() == http::verb::head;

  auto parts = split_path(ctx.path());
  std::vector<std::string_view> values;
  int index = impl_->match(impl_->root, parts, 0, values);

  Response response;
  try {
    if (index < 0) {
      response = co_await impl_->fallback(ctx);
    } else {
      const auto& entry = impl_->routes[static_cast<std::size_t>(index)];
      std::size_t v = 0;
      for (const auto& seg : entry.segments) {
        if (seg.kind == Segment::Literal || v >= values.size()) continue;
        std::string decoded;
        if (!percent_decode(values[v], decoded)) decoded.assign(values[v]);
        ctx.params.emplace_back(seg.text, std::move(decoded));
        ++v;
      }
      const Handler* handler = entry.find(ctx.request.method());
      if (!handler && head) handler = entry.find(http::verb::get);
      if (handler) {
        response = co_await (*handler)(ctx);
      } else {
        ctx.extensions.insert(AllowedMethods{entry.allow_text});
        response = co_await entry.not_allowed(ctx);
      }
    }
  } catch (const std::exception& e) {
    // A handler that throws must not take the caller down with it.
    TRACE_ERROR("server::router", "handler failed: {}", e.what());
    response = empty_response(http::status::internal_server_error);
  }
  // HEAD answers keep the headers of the GET answer, Content-Length included.
  if (head) {
    response.message.body().clear();
    response.stream.reset();
  }
  co_return response;
}

Response call_blocking(const Router& router, Request request) {
  asio::io_context io;
  std::optional<Response> out;
  std::exception_ptr error;
  asio::co_spawn(io, router.call(std::move(request)), [&](std::exception_ptr e, Response r) {
    error = e;
    if (!e) out = std::move(r);
  });
  io.run();
  if (error) std::rethrow_exception(error);
  return std::move(*out);
}

Request make_request(http::verb method, std::string_view target,
                     std::initializer_list<std::pair<std::string_view, std::string_view>> headers, std::string body) {
  Request req{method, target, 11};
  for (const auto& [name, value] : headers) req.insert(name, value);
  req.body() = std::move(body);
  if (!req.body().empty()) req.prepare_payload();
  return req;
}

}  // namespace server
