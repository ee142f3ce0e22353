#include "velmora_lib/command/http_request.hpp"

#include <cctype>

#include <fmt/format.h>

#include "utils/mask_secrets.hpp"

#include <boost/beast/core/string.hpp>

namespace velmora_lib::command {
namespace {

std::string kind_of(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", v.dump());
    case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case nlohmann::json::value_t::string: return fmt::format("string {}", v.dump());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const nlohmann::json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", kind_of(v), expected);
}

tl::expected<std::string, std::string> read_string(const nlohmann::json& v, std::string_view field) {
  if (!v.is_string()) return tl::unexpected(fmt::format("{} at field `{}`", invalid_type(v, "a string"), field));
  return v.get<std::string>();
}

tl::expected<std::vector<std::pair<std::string, std::string>>, std::string> read_headers(const nlohmann::json& v) {
  if (!v.is_object()) return tl::unexpected(fmt::format("{} at field `headers`", invalid_type(v, "a map")));
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, value] : v.items()) {
    if (!value.is_string())
      return tl::unexpected(fmt::format("{} at field `headers`", invalid_type(value, "a string")));
    out.emplace_back(name, value.get<std::string>());
  }
  return out;
}

// The body rule is the only difference between the two record forms.
template <class Body>
tl::expected<std::optional<Body>, std::string> read_body(const nlohmann::json& v) {
  if (v.is_null()) return std::optional<Body>();
  if constexpr (std::is_same_v<Body, std::string>) {
    auto text = read_string(v, "body");
    if (!text) return tl::unexpected(text.error());
    return std::optional<Body>(std::move(*text));
  } else {
    return std::optional<Body>(v);
  }
}

template <class Body>
tl::expected<HttpRequest<Body>, std::string> read_parts(const nlohmann::json& path, const nlohmann::json& method,
                                                        const nlohmann::json& body, const nlohmann::json& headers) {
  HttpRequest<Body> out;
  auto p = read_string(path, "path");
  if (!p) return tl::unexpected(p.error());
  auto m = read_string(method, "method");
  if (!m) return tl::unexpected(m.error());
  auto b = read_body<Body>(body);
  if (!b) return tl::unexpected(b.error());
  auto h = read_headers(headers);
  if (!h) return tl::unexpected(h.error());
  out.path = std::move(*p);
  out.method = std::move(*m);
  out.body = std::move(*b);
  out.headers = std::move(*h);
  return out;
}

template <class Body>
tl::expected<HttpRequest<Body>, std::string> read_request(const nlohmann::json& value) {
  static const nlohmann::json null_value;
  if (value.is_object()) {
    for (const char* field : {"path", "method", "headers"})
      if (!value.contains(field)) return tl::unexpected(fmt::format("missing field `{}`", field));
    const auto body = value.find("body");
    return read_parts<Body>(value.at("path"), value.at("method"), body == value.end() ? null_value : *body,
                            value.at("headers"));
  }
  if (value.is_array()) {
    if (value.size() < 4)
      return tl::unexpected(
          fmt::format("invalid length {}, expected struct HttpRequest with 4 elements", value.size()));
    if (value.size() > 4)
      return tl::unexpected(fmt::format("invalid length {}, expected 4 elements in sequence", value.size()));
    return read_parts<Body>(value[0], value[1], value[2], value[3]);
  }
  return tl::unexpected(invalid_type(value, "struct HttpRequest"));
}

bool is_token_char(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~': return true;
    default: return false;
  }
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (!is_token_char(c)) return false;
  return true;
}

bool is_header_value(std::string_view text) {
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

// Characters a request target may carry as they stand: visible ASCII without '#'.
bool is_uri_char(unsigned char c) { return c > 0x20 && c < 0x7f && c != '#'; }

tl::expected<void, std::string> check_target(std::string_view path) {
  if (path.empty()) return tl::unexpected(std::string("empty string"));
  for (unsigned char c : path)
    if (!is_uri_char(c)) return tl::unexpected(std::string("invalid uri character"));
  if (path.front() != '/') return tl::unexpected(std::string("invalid format"));
  return {};
}

void append_header(server::Request& request, const std::string& name, const std::string& value) {
  request.insert(name, value);
}

std::string json_quoted(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

}  // namespace

tl::expected<TextHttpRequest, std::string> read_text_request(const nlohmann::json& value) {
  return read_request<std::string>(value);
}

tl::expected<JsonHttpRequest, std::string> read_json_request(const nlohmann::json& value) {
  return read_request<nlohmann::json>(value);
}

std::string debug_text(const TextHttpRequest& request) {
  std::string headers;
  for (const auto& [name, value] : request.headers) {
    if (!headers.empty()) headers += ", ";
    headers += fmt::format("({}, {})", json_quoted(name), json_quoted(::utils::mask_header(name, value)));
  }
  return fmt::format("HttpRequest {{ path: {}, method: {}, body: {}, headers: [{}] }}",
                     json_quoted(::utils::mask_secrets(request.path)), json_quoted(request.method),
                     request.body ? fmt::format("Some({})", json_quoted(::utils::mask_body(*request.body))) : "None",
                     headers);
}

tl::expected<server::Request, std::string> build_request(
    const std::string& path, const std::string& method, const std::vector<std::pair<std::string, std::string>>& headers,
    std::string body, const std::vector<std::pair<std::string, std::string>>& extra_headers) {
  server::Request request;
  request.version(11);
  for (const auto* list : {&headers, &extra_headers}) {
    for (const auto& [name, value] : *list) {
      if (!is_token(name)) return tl::unexpected(std::string("invalid HTTP header name"));
      if (!is_header_value(value)) return tl::unexpected(std::string("failed to parse header value"));
      append_header(request, name, value);
    }
  }
  if (!is_token(method)) return tl::unexpected(std::string("invalid HTTP method"));
  // Known upper-case names give their verbs; any other token stays an extension method
  // of exactly that spelling (so "get" matches no GET route).
  request.method_string(method);
  if (auto target = check_target(path); !target) return tl::unexpected(target.error());
  request.target(path);
  request.body() = std::move(body);
  return request;
}

tl::expected<server::Request, std::string> build_router_request(TextHttpRequest request) {
  return build_request(request.path, request.method, request.headers, request.body ? std::move(*request.body) : "");
}

}  // namespace velmora_lib::command
